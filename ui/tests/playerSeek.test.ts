import { describe, expect, it } from 'vitest';
import { seekPlayer, type SeekablePlayer } from '../src/viewer/playerSeek';

type Behaviour = 'moves' | 'stuck at its end' | 'never moves' | 'decodes nothing';

/**
 * A player that takes every asked time as its `currentTime` at once, as players do, and then
 * finishes the seek or not. One "stuck at its end" never finishes a seek asked while it stands
 * ended and paused, as WebKitGTK's does, and moves once it was started again.
 */
class FakePlayer extends EventTarget implements SeekablePlayer {
  paused: boolean;
  ended: boolean;
  muted = false;
  seeking = false;
  readyState = 4;
  asked: number[] = [];
  plays = 0;
  private at: number;

  constructor(
    start: number,
    private readonly behaviour: Behaviour,
    private readonly playRefused = false,
  ) {
    super();
    this.at = start;
    this.ended = start >= 13;
    this.paused = this.ended;
  }

  get currentTime(): number {
    return this.at;
  }

  set currentTime(time: number) {
    const stuck = this.behaviour === 'never moves' || (this.behaviour === 'stuck at its end' && this.ended);
    this.asked.push(time);
    this.at = time;
    this.seeking = true;
    if (stuck) return;
    queueMicrotask(() => {
      this.seeking = false;
      this.ended = false;
      if (this.behaviour === 'decodes nothing') this.readyState = 1;
      this.dispatchEvent(new Event('seeked'));
    });
  }

  play(): Promise<void> {
    if (this.playRefused) return Promise.reject(new Error('not allowed'));
    this.plays++;
    if (this.ended) {
      this.ended = false;
      this.at = 0;
    }
    this.paused = false;
    queueMicrotask(() => this.dispatchEvent(new Event('playing')));
    return Promise.resolve();
  }

  pause(): void {
    this.paused = true;
  }
}

const HALF_FRAME = 0.5 / 30;
const WAIT_MS = 5;

describe('seekPlayer', () => {
  it.each<[string, number, Behaviour, boolean, boolean, number]>([
    // what, where it stands, how it behaves, whether play() is refused, lands, times asked
    ['a playing player that moves', 5, 'moves', false, true, 1],
    ['an ended player that moves', 13, 'moves', false, true, 1],
    ['an ended player stuck at its end while paused', 13, 'stuck at its end', false, true, 1],
    ['an ended player stuck at its end that may not play', 13, 'stuck at its end', true, false, 3],
    ['a player that never moves', 5, 'never moves', false, false, 3],
    ['a player that moves but has no frame there', 5, 'decodes nothing', false, false, 3],
  ])('%s', async (_what, start, behaviour, playRefused, lands, asks) => {
    const player = new FakePlayer(start, behaviour, playRefused);
    expect(await seekPlayer(player, 11, HALF_FRAME, WAIT_MS)).toBe(lands);
    expect(player.paused).toBe(true);
    expect(player.muted).toBe(false);
    expect(player.asked).toEqual(Array(asks).fill(11));
    if (lands) expect(player.currentTime).toBe(11);
  });
});
