// Thumbnail load failures, kept per item (its id and file version), never per grid position: a
// cell that now shows another item starts clean, and an item that failed is not asked again on
// every refresh of the listing.

/** Waits before the first, second and third new attempt; after the fourth failure the cell shows ⚠︎. */
export const THUMB_RETRY_MS = [400, 1500, 4000];
/** How long the back end keeps a failed picture before it tries to make it again; asking sooner gets the same failure. */
export const THUMB_FAILED_HOLD_MS = 300_000;

export type ItemVersion = { id: number; mtime: number; size: number };

export function thumbKey(item: ItemVersion): string {
  return `${item.id}:${item.mtime}-${item.size}`;
}

interface Entry {
  failures: number;
  /** The `r` of the picture's address: raised for every new attempt. */
  retry: number;
  failedAt: number | null;
}

export class ThumbFailures {
  private entries = new Map<string, Entry>();

  constructor(private now: () => number = Date.now) {}

  retry(key: string): number {
    return this.entries.get(key)?.retry ?? 0;
  }

  /** True while the item shows ⚠︎; once the back end's hold has passed, the item is tried afresh. */
  failed(key: string): boolean {
    const entry = this.entries.get(key);
    if (!entry || entry.failedAt === null) return false;
    if (this.now() - entry.failedAt < THUMB_FAILED_HOLD_MS) return true;
    this.entries.set(key, { failures: 0, retry: entry.retry + 1, failedAt: null });
    return false;
  }

  /** A load failed: the wait before the next attempt (then call `again`), or null when the item is now marked failed. */
  noteFailure(key: string): number | null {
    const entry = this.entries.get(key) ?? { failures: 0, retry: 0, failedAt: null };
    if (entry.failedAt !== null) return null;
    entry.failures++;
    if (entry.failures > THUMB_RETRY_MS.length) {
      entry.failedAt = this.now();
      this.entries.set(key, entry);
      return null;
    }
    this.entries.set(key, entry);
    return THUMB_RETRY_MS[entry.failures - 1];
  }

  /** The wait after a failure is over: the next attempt gets a new address. */
  again(key: string): void {
    const entry = this.entries.get(key);
    if (entry && entry.failedAt === null) entry.retry += 1;
  }
}
