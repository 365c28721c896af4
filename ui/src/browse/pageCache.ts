// Pages of the listing fetched on demand, keyed by position.
import type { PhotoRow } from '../api/records';
import { PAGE_SIZE, pagesFor } from './gridLayout';

/** `before` is the row just before the page when it was read since the last refresh. */
export type PageFetch = (offset: number, limit: number, before?: PhotoRow) => Promise<PhotoRow[]>;

export class PageCache {
  private rows = new Map<number, PhotoRow>();
  /** The positions whose rows came in this generation: a refresh may have moved the others. */
  private current = new Set<number>();
  private requested = new Set<number>();
  /** The pages of this generation still being read, each settling once its rows are in. */
  private reading = new Map<number, Promise<void>>();
  generation = 0;

  constructor(
    private fetchPage: PageFetch,
    private onChange: () => void,
  ) {}

  at(position: number): PhotoRow | undefined {
    return this.rows.get(position);
  }

  /** The row at `position` when it was read since the last refresh, so it is still the one there. */
  currentAt(position: number): PhotoRow | undefined {
    return this.current.has(position) ? this.rows.get(position) : undefined;
  }

  /** The same view re-snapshotted: ask again, but keep the rows so pictures do not blink. */
  refresh(fetchPage?: PageFetch): void {
    if (fetchPage) this.fetchPage = fetchPage;
    this.generation++;
    this.requested.clear();
    this.current.clear();
    this.reading.clear();
  }

  /** Another view: forget everything. */
  reset(fetchPage?: PageFetch): void {
    this.refresh(fetchPage);
    this.rows.clear();
  }

  /** Makes sure every page touching positions [from, to) has been asked for. */
  ensure(from: number, to: number): void {
    for (const page of pagesFor(from, to)) {
      if (this.requested.has(page)) continue;
      this.requested.add(page);
      const generation = this.generation;
      // A page whose page before is still being read waits for it, so that it too starts from a
      // key: a refresh or a jump asks for the pages in view together.
      const before = this.reading.get(page - 1);
      const read = before ? before.then(() => this.read(page, generation)) : this.read(page, generation);
      this.reading.set(page, read);
      void read.then(() => {
        if (this.reading.get(page) === read) this.reading.delete(page);
      });
    }
  }

  private read(page: number, generation: number): Promise<void> {
    if (generation !== this.generation) return Promise.resolve();
    const offset = page * PAGE_SIZE;
    // A page after one already read starts from its last row's key, which costs the back end
    // the same however deep the page lies.
    return this.fetchPage(offset, PAGE_SIZE, offset > 0 ? this.currentAt(offset - 1) : undefined).then(
      (rows) => {
        if (generation !== this.generation) return;
        rows.forEach((row, i) => {
          this.rows.set(offset + i, row);
          this.current.add(offset + i);
        });
        this.onChange();
      },
      () => {
        if (generation === this.generation) this.requested.delete(page);
      },
    );
  }
}
