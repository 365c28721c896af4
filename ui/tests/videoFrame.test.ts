import { describe, expect, it } from 'vitest';
import { drawShownFrame } from '../src/widgets/videoFrame';

/** A canvas whose draws give a black picture until draw `lightFrom` (counted from 1), and the draws seen. */
function fakeCanvas(lightFrom: number) {
  const seen = { draws: 0 };
  const context = {
    drawImage: () => {
      seen.draws += 1;
    },
    getImageData: (_x: number, _y: number, w: number, h: number) => {
      const data = new Uint8ClampedArray(w * h * 4);
      if (seen.draws >= lightFrom) data[4] = 90;
      return { data };
    },
  };
  const canvas = { width: 4, height: 2, getContext: () => context } as unknown as HTMLCanvasElement;
  return { canvas, seen };
}

// A player that cannot say when it presents a frame: each draw follows the last at once.
const video = {} as HTMLVideoElement;

describe('drawing the frame a video shows', () => {
  it.each([
    { case: 'a picture at the first draw', lightFrom: 1, answer: 'picture', draws: 1 },
    { case: 'a picture once the player hands the frame over', lightFrom: 3, answer: 'picture', draws: 3 },
    { case: 'black at every draw, which the caller may keep as a black frame', lightFrom: Infinity, answer: 'black', draws: 6 },
  ])('answers $case', async ({ lightFrom, answer, draws }) => {
    const { canvas, seen } = fakeCanvas(lightFrom);
    expect(await drawShownFrame(video, canvas)).toBe(answer);
    expect(seen.draws).toBe(draws);
  });

  it('draws nothing once the drawing is no longer wanted', async () => {
    const { canvas, seen } = fakeCanvas(1);
    expect(await drawShownFrame(video, canvas, () => true)).toBe('stopped');
    expect(seen.draws).toBe(0);
  });
});
