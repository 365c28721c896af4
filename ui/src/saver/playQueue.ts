// The player's order and queue, made once when the player opens.
import type { PhotoRow } from '../api/records';
import type { SlideshowOrder } from '../api/slideshows';

export type Random = () => number;

export function shuffle<T>(items: T[], random: Random = Math.random): T[] {
  for (let i = items.length - 1; i >= 1; i--) {
    const j = Math.floor(random() * (i + 1));
    [items[i], items[j]] = [items[j], items[i]];
  }
  return items;
}

/** Photos only, in the slideshow's order; undated last in both date orders, ties by id. */
export function playOrder(photos: readonly PhotoRow[], order: SlideshowOrder, random: Random = Math.random): PhotoRow[] {
  const list = photos.filter((p) => p.kind === 'photo');
  if (order === 'shuffle') return shuffle(list, random);
  if (order === 'newest' || order === 'oldest') {
    const sign = order === 'newest' ? -1 : 1;
    return list.sort((a, b) => {
      if (a.taken_at === null || b.taken_at === null) {
        if (a.taken_at !== b.taken_at) return a.taken_at === null ? 1 : -1;
        return a.id - b.id;
      }
      return a.taken_at !== b.taken_at ? sign * (a.taken_at - b.taken_at) : a.id - b.id;
    });
  }
  return list;
}

export class PlayQueue {
  private list: PhotoRow[];
  private position: number;

  constructor(
    photos: readonly PhotoRow[],
    private readonly order: SlideshowOrder,
    start: number | null = null,
    private readonly random: Random = Math.random,
  ) {
    this.list = playOrder(photos, order, random);
    const at = start === null ? -1 : this.list.findIndex((p) => p.id === start);
    this.position = at < 0 ? 0 : at;
  }

  get size(): number {
    return this.list.length;
  }
  current(): PhotoRow | null {
    return this.list[this.position] ?? null;
  }
  next(): PhotoRow | null {
    if (this.list.length === 0) return null;
    this.position++;
    if (this.position >= this.list.length) {
      this.position = 0;
      if (this.order === 'shuffle') shuffle(this.list, this.random);
    }
    return this.current();
  }
  previous(): PhotoRow | null {
    if (this.list.length === 0) return null;
    this.position = this.position === 0 ? this.list.length - 1 : this.position - 1;
    return this.current();
  }
  peek(): PhotoRow | null {
    if (this.list.length < 2) return null;
    return this.list[(this.position + 1) % this.list.length];
  }
  /** Takes a photo out for the rest of the run; answers the photo now at the position. */
  drop(id: number): PhotoRow | null {
    const at = this.list.findIndex((p) => p.id === id);
    if (at < 0) return this.current();
    this.list.splice(at, 1);
    if (at < this.position) this.position--;
    if (this.position >= this.list.length) this.position = 0;
    return this.current();
  }
}
