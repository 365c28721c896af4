import { describe, expect, it } from 'vitest';
import { PLAYER_CORNER, RateMeter, captionLeft, estimateRate, frameOf, frameStepTime, pickBox, pageWindow, positionText, preloadOrder, secondStepTime, videoLength } from '../src/viewer/frames';

describe('frame rate and stepping', () => {
  it.each([
    [[], 30],
    [[0.0417, 0.0417], 30],
    [Array(10).fill(0.0417), 23.976],
    [Array(10).fill(0.036), 27.78],
    [Array(10).fill(1 / 60), 60],
    [[0, 0.3, 0.04, 0.04, 0.04], 25],
  ])('intervals %j estimate %s fps', (intervals, rate) => expect(estimateRate(intervals)).toBe(rate));

  it('follows the measured intervals from the third on', () => {
    const m = new RateMeter();
    const rates = [0, 0.04, 0.08, 0.12, 0.16].map((t) => m.frame(t));
    expect(rates).toEqual([30, 30, 30, 25, 25]);
  });

  it('a 30 fps video paused at 1.0 s steps to the middle of frame 31 and stays at the last frame', () => {
    expect(frameOf(1.0, 30)).toBe(30);
    expect(frameStepTime(1.0, 1, 30, 10)).toBeCloseTo(1.05, 10);
    expect(frameStepTime(1.0, -1, 30, 10)).toBeCloseTo(29.5 / 30, 10);
    const last = frameStepTime(9.99, 1, 30, 10);
    expect(frameOf(last, 30)).toBe(299);
    expect(frameStepTime(last, 1, 30, 10)).toBeCloseTo(last, 10);
    expect(frameStepTime(0, -1, 30, 10)).toBeCloseTo(0.5 / 30, 10);
    expect(secondStepTime(9.5, 1, 10)).toBe(10);
    expect(secondStepTime(0.5, -1, 10)).toBe(0);
  });

  it.each([
    [65.25, 30, '1:05.250 · frame 1,957'],
    [0, 30, '0:00.000 · frame 0'],
    [3725.5, 25, '1:02:05.500 · frame 93,137'],
  ])('%s s at %s fps reads %s', (t, rate, text) => expect(positionText(t, rate)).toBe(text));
});

describe('the viewer layout', () => {
  it('puts the pick button on the picture as drawn', () => {
    expect(pickBox({ width: 1000, height: 500 }, { width: 4000, height: 4000 })).toEqual({ left: 250, top: 0, scale: 500 / 180 });
    expect(pickBox({ width: 1000, height: 500 }, null)).toEqual({ left: 0, top: 0, scale: 1 });
    expect(pickBox({ width: 100, height: 100 }, { width: 50, height: 50 }).scale).toBe(1);
  });

  it('reads six on each side and preloads the nearest three, the farthest first', () => {
    expect(pageWindow(2, 100)).toEqual({ from: 0, to: 9 });
    expect(pageWindow(98, 100)).toEqual({ from: 92, to: 100 });
    expect(preloadOrder(1, 10)).toEqual([4, 3, 2, 0]);
    expect(preloadOrder(5, 10)).toEqual([8, 2, 7, 3, 6, 4]);
  });
});

describe('the length of a video', () => {
  it.each([
    ['the player knows it', 1.6, 1500, 1.6],
    ['the player says NaN: the library\'s', NaN, 1600, 1.6],
    ['the player says Infinity: the library\'s', Infinity, 1600, 1.6],
    ['neither knows it', NaN, null, NaN],
  ])('%s', (_what, player, library, seconds) => expect(videoLength(player, library)).toBe(seconds));

  it('keeps a frame step of a clip whose player knows no length at its last frame', () => {
    const last = frameStepTime(1.59, 1, 30, videoLength(NaN, 1600));
    expect(frameOf(last, 30)).toBe(47);
    expect(secondStepTime(1.2, 1, videoLength(Infinity, 1600))).toBe(1.6);
  });
});

describe('the caption beside an enlarged pick button', () => {
  const pick = { width: 30, height: 16 };
  const caption = { width: 160, height: 36 };
  it.each([
    ['a picture filling the width, pick scaled 4 at the top left: beside it', { left: 0, top: 0, scale: 4 }, pick, 8 + 120 + 10],
    ['a small pick at the corner still meets the caption', { left: 0, top: 0, scale: 1 }, pick, 8 + 30 + 10],
    ['a tall picture, its corner far to the right', { left: 400, top: 0, scale: 4 }, pick, 12],
    ['a wide picture, its corner below the caption', { left: 0, top: 120, scale: 3 }, pick, 12],
    ['no pick button', { left: 0, top: 0, scale: 4 }, null, 12],
  ])('%s', (_what, box, p, left) => expect(captionLeft(box, p, caption)).toBe(left));

  // A video's player keeps the top left corner of the video for its own button.
  it.each([
    ['a video whose pick is below the caption: beside the player\'s corner', { left: 0, top: 120, scale: 3 }, pick, 56 + 10],
    ['a video whose picture reaches the top left: beside the pick, which stands beside the player\'s corner', { left: 0, top: 0, scale: 4 }, pick, 56 + 8 + 120 + 10],
    ['a video without a pick button', { left: 0, top: 0, scale: 1 }, null, 56 + 10],
  ])('%s', (_what, box, p, left) => expect(captionLeft(box, p, caption, PLAYER_CORNER)).toBe(left));
});
