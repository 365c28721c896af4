// Feeds the latest strip from a fast stream of offers: at most three picture loads at once, one
// new picture per 100 ms at most, never back to an older item; an offer not yet loading is
// replaced by the next one.
import type { LatestItem } from '../api/records';

export const FEED_GAP_MS = 100;
export const FEED_LOADS = 3;

export interface FeederDeps {
  /** Loads the item's grid picture; resolves whether it loaded. */
  load(item: LatestItem): Promise<boolean>;
  show(item: LatestItem): void;
  now?: () => number;
  setTimer?: (fn: () => void, ms: number) => unknown;
  clearTimer?: (handle: unknown) => void;
}

export class LatestFeeder {
  private seq = 0;
  private waiting: { item: LatestItem; seq: number } | null = null;
  private chosen: { item: LatestItem; seq: number } | null = null;
  private lastShownSeq = -1;
  private lastShownAt = -Infinity;
  private loads = 0;
  private timer: unknown = null;
  private stopped = false;
  private readonly now: () => number;
  private readonly setTimer: (fn: () => void, ms: number) => unknown;
  private readonly clearTimer: (handle: unknown) => void;

  constructor(private deps: FeederDeps) {
    this.now = deps.now ?? (() => Date.now());
    this.setTimer = deps.setTimer ?? ((fn, ms) => setTimeout(fn, ms));
    this.clearTimer = deps.clearTimer ?? ((h) => clearTimeout(h as ReturnType<typeof setTimeout>));
  }

  offer(item: LatestItem): void {
    if (this.stopped) return;
    this.waiting = { item, seq: ++this.seq };
    this.pump();
  }

  stop(): void {
    this.stopped = true;
    this.waiting = null;
    this.chosen = null;
    if (this.timer !== null) this.clearTimer(this.timer);
    this.timer = null;
  }

  private pump(): void {
    while (!this.stopped && this.loads < FEED_LOADS && this.waiting) {
      const offer = this.waiting;
      this.waiting = null;
      this.loads++;
      this.deps
        .load(offer.item)
        .catch(() => false)
        .then((loaded) => {
          this.loads--;
          if (this.stopped) return;
          if (loaded || offer.item.kind === 'video') this.choose(offer);
          this.pump();
        });
    }
  }

  private choose(offer: { item: LatestItem; seq: number }): void {
    if (offer.seq < this.lastShownSeq || (this.chosen && this.chosen.seq > offer.seq)) return;
    this.chosen = offer;
    this.schedule();
  }

  private schedule(): void {
    if (this.timer !== null || !this.chosen) return;
    const wait = this.lastShownAt + FEED_GAP_MS - this.now();
    if (wait <= 0) {
      this.showChosen();
      return;
    }
    this.timer = this.setTimer(() => {
      this.timer = null;
      this.showChosen();
    }, wait);
  }

  private showChosen(): void {
    const c = this.chosen;
    if (!c || this.stopped) return;
    this.chosen = null;
    this.lastShownSeq = c.seq;
    this.lastShownAt = this.now();
    this.deps.show(c.item);
  }
}
