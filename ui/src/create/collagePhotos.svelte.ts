import type { PhotoRow } from '../api/records';
import { listOrder, type ListOrder } from './collageDoc';

export interface CollagePhotoSource {
  photosAmong(ids: number[], photosOnly: boolean, limit: number): Promise<PhotoRow[]>;
  pickIds(): Promise<number[]>;
  getPhoto(id: number): Promise<PhotoRow | null>;
}

/** The most photos the list holds; the newest are kept and the rest counted. */
export const LIST_LIMIT = 2000;

/**
 * The Collage tool's photos: the list from the working set (its photos alone, at most
 * LIST_LIMIT), the pick order it may be shown in, and the records of photos on the page that the
 * list does not hold (a page kept from another working set).
 */
export class CollagePhotos {
  photos = $state<PhotoRow[]>([]);
  /** How many photos of the working set the list leaves out. */
  beyond = $state(0);
  #picked = $state<number[]>([]);
  #fetched = $state<Record<number, PhotoRow | null>>({});
  #byId = $derived(new Map(this.photos.map((p) => [p.id, p])));
  // Photos whose file no decoder can read: left out of the list and of what is saved.
  #unreadable = $state.raw<ReadonlySet<number>>(new Set());
  #asked: number[] | null = null;

  constructor(
    private readonly source: CollagePhotoSource,
    private readonly limit = LIST_LIMIT,
  ) {}

  /** Reads the list for a working set; an answer for a set asked before another is dropped. */
  async read(ids: number[]): Promise<void> {
    this.#asked = ids;
    try {
      const rows = await this.source.photosAmong(ids, true, this.limit + 1);
      if (this.#asked !== ids) return;
      this.beyond = Math.max(0, rows.length - this.limit);
      this.photos = rows.slice(0, this.limit);
    } catch {
      this.photos = [];
    }
  }

  /** Reads the pick order the list is shown in. */
  async readPicked(): Promise<void> {
    this.#picked = await this.source.pickIds().catch(() => []);
  }

  listed(order: ListOrder): PhotoRow[] {
    return listOrder(
      this.photos.filter((p) => !this.#unreadable.has(p.id)),
      order,
      this.#picked,
    );
  }

  /** A photo whose picture the back end cannot make: it goes out of the list and is not saved. */
  markUnreadable(id: number): void {
    if (!this.#unreadable.has(id)) this.#unreadable = new Set([...this.#unreadable, id]);
  }

  isUnreadable(id: number): boolean {
    return this.#unreadable.has(id);
  }

  /** How many photos were found unreadable and left out. */
  get unreadableCount(): number {
    return this.#unreadable.size;
  }

  /** The record of a photo that is there; null for one missing or not read yet. */
  recordOf(id: number): PhotoRow | null {
    const row = this.#byId.get(id) ?? this.#fetched[id] ?? null;
    return row && !row.missing ? row : null;
  }

  /** Reads, once each, the records of photos on the page that the list does not hold. */
  fetchMissing(photoIds: readonly number[]): void {
    for (const id of photoIds) {
      if (this.#byId.has(id) || id in this.#fetched) continue;
      this.#fetched[id] = null;
      this.source.getPhoto(id).then(
        (row) => (this.#fetched[id] = row ?? null),
        () => {},
      );
    }
  }
}
