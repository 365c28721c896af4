import { describe, expect, it } from 'vitest';
import { PLAYER_CORNER, captionLeft, pickAt } from '../src/viewer/frames';

describe("the viewer's pick button", () => {
  it.each([
    // what, the picture's corner, the player's corner, where the button stands
    ['a photo keeps the corner of its picture', { left: 0, top: 30, scale: 3 }, null, { left: 8, top: 38 }],
    ['a wide video across the window moves beside the player button', { left: 0, top: 30, scale: 3 }, PLAYER_CORNER, { left: PLAYER_CORNER.width + 8, top: 38 }],
    ['a narrow video with room beside it stays', { left: 200, top: 0, scale: 3 }, PLAYER_CORNER, { left: 208, top: 8 }],
    ['a video letterboxed below the player button stays', { left: 0, top: 60, scale: 3 }, PLAYER_CORNER, { left: 8, top: 68 }],
  ])('%s', (_what, box, corner, at) => expect(pickAt(box, corner)).toEqual(at));

  it('leaves the caption beside it where it was moved', () => {
    const box = { left: 0, top: 0, scale: 1 };
    const left = captionLeft(box, { width: 30, height: 16 }, { width: 100, height: 20 }, PLAYER_CORNER);
    expect(left).toBe(PLAYER_CORNER.width + 8 + 30 + 10);
  });
});
