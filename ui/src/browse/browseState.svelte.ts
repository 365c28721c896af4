// The Browse listing: its query and snapshot, reloads, selection and picks.
import type { DayGroup, PhotoRow } from '../api/records';
import { sameView, type BrowseQuery } from '../api/query';
import { reporting } from '../stores/inFlight.svelte';
import { RequestTicket } from '../stores/ticket';

/** The commands Browse needs; the real ones come from api/commands. */
export interface BrowseApi {
  maxPhotoId(): Promise<number | null>;
  countPhotos(q: BrowseQuery): Promise<number>;
  listDayGroups(q: BrowseQuery): Promise<DayGroup[]>;
  listPhotos(q: BrowseQuery, offset: number, limit: number): Promise<PhotoRow[]>;
  photoPosition(q: BrowseQuery, id: number): Promise<number | null>;
  pickIds(): Promise<number[]>;
  pickPhoto(id: number, picked: boolean): Promise<void>;
  pickMany(ids: number[]): Promise<void>;
  pickAllMatching(q: BrowseQuery): Promise<unknown>;
  clearPicks(): Promise<void>;
  setShowHidden(on: boolean): Promise<void>;
}

export interface BrowseView {
  requested: BrowseQuery;
  applied: BrowseQuery;
  total: number;
  groups: DayGroup[];
  version: number;
  selectedIndex: number | null;
  selected: PhotoRow | null;
  picks: Set<number>;
  showHidden: boolean;
  scanning: boolean;
  /** The first reload has settled, well or not. */
  loaded: boolean;
  scrollRequest: { group: number; counter: number };
  revealRequest: { index: number; counter: number };
  /** Raised by each applied reload with reset, which the pop-out follows to position 0. */
  resets: number;
}

export const PICK_RUN_LIMIT = 500;
export const QUIET_REARM_MS = 1500;

function sameGroups(a: readonly DayGroup[], b: readonly DayGroup[]): boolean {
  return a.length === b.length && a.every((g, i) => g.day === b[i].day && g.count === b[i].count && g.first_index === b[i].first_index);
}

/** Cuts sorted positions into runs of consecutive positions, each at most `limit` long. */
export function positionRuns(positions: number[], limit = PICK_RUN_LIMIT): Array<{ offset: number; length: number }> {
  const sorted = [...new Set(positions)].sort((a, b) => a - b);
  const runs: Array<{ offset: number; length: number }> = [];
  for (const p of sorted) {
    const last = runs.at(-1);
    if (last && p === last.offset + last.length && last.length < limit) last.length++;
    else runs.push({ offset: p, length: 1 });
  }
  return runs;
}

export interface BrowseHooks {
  report(text: string): void;
  /** True while a viewer or a solo photo view is open. */
  viewerOpen(): boolean;
  /** Runs after the picks changed by the user's hand (the Picked filter reloads then). */
  picksChanged?(): void;
  now?(): number;
  /** Runs `run` after `ms`; the page's timer unless a test hands in its own. */
  later?(ms: number, run: () => void): void;
}

export class BrowseState {
  // Replaced whole by each change, never changed in place: what reads it (the grid, the panes, the
  // viewer) redraws when the view it read is replaced.
  #view: BrowseView;
  private rememberedId: number | null = null;
  /** The position whose row `selected` holds; null while that row is being read. */
  private selectedRowAt: number | null = null;
  private restoreTicket = new RequestTicket();
  private selectedTicket = new RequestTicket();
  private quietBusy = false;
  private quietNotBefore = 0;
  private quietTrailing = false;

  constructor(
    private api: BrowseApi,
    private hooks: BrowseHooks,
    initial: BrowseQuery,
  ) {
    this.#view = $state.raw({
      requested: initial,
      applied: initial,
      total: 0,
      groups: [],
      version: 0,
      selectedIndex: null,
      selected: null,
      picks: new Set(),
      showHidden: false,
      scanning: false,
      loaded: false,
      scrollRequest: { group: 0, counter: 0 },
      revealRequest: { index: 0, counter: 0 },
      resets: 0,
    });
  }

  get view(): BrowseView {
    return this.#view;
  }
  private patch(p: Partial<BrowseView>): void {
    this.#view = { ...this.#view, ...p };
  }
  private now(): number {
    return this.hooks.now ? this.hooks.now() : Date.now();
  }

  setScanning(on: boolean): void {
    this.patch({ scanning: on });
  }

  /** A filter change: new requested query, reloaded from the top. */
  request(change: Partial<BrowseQuery>): Promise<void> {
    this.patch({ requested: { ...this.view.requested, ...change, maxId: null } });
    return this.reload(true);
  }

  async reload(reset: boolean): Promise<void> {
    const copy: BrowseQuery = { ...this.view.requested };
    if (reset) this.rememberedId = null;
    const restore = this.restoreTicket.next();
    const done = await this.reported(async () => {
      copy.maxId = await this.api.maxPhotoId();
      const [total, groups] = await Promise.all([this.api.countPhotos(copy), this.api.listDayGroups(copy)]);
      if (!sameView(this.view.requested, copy)) return;
      // Taken as the rows land, not when the reload began: a click made while it ran is kept.
      const kept = reset ? null : this.keptSelection();
      if (kept && 'id' in kept) this.rememberedId = kept.id;
      // The selected photo stays shown while its new place is looked up, so the details pane (and
      // a menu open in it) is not taken down and put up again by every reload of a scan.
      const stillShown = kept && 'id' in kept && this.view.selected?.id === kept.id ? this.view.selected : null;
      this.patch({
        total,
        groups,
        applied: copy,
        selectedIndex: null,
        selected: stillShown,
        version: this.view.version + 1,
        loaded: true,
      });
      this.selectedTicket.next();
      this.selectedRowAt = null;
      if (reset) {
        const s = this.view.scrollRequest;
        this.patch({ scrollRequest: { group: 0, counter: s.counter + 1 }, resets: this.view.resets + 1 });
      }
      const id = kept && 'index' in kept ? ((await this.api.listPhotos(kept.from, kept.index, 1))[0]?.id ?? null) : (kept?.id ?? null);
      if (!this.restoreTicket.isCurrent(restore)) return;
      if (id !== null) {
        this.rememberedId = id;
        const position = await this.api.photoPosition(copy, id);
        if (!this.restoreTicket.isCurrent(restore)) return;
        this.rememberedId = null;
        if (this.view.selectedIndex !== null) return;
        if (position !== null) this.select(position);
        else if (stillShown) this.patch({ selected: null });
      }
    });
    if (!done) this.patch({ loaded: true });
  }

  /** Runs `work`; its failure's sentence goes to the notices. True when it finished. */
  private reported(work: () => Promise<unknown>): Promise<boolean> {
    return reporting((text) => this.hooks.report(text), work);
  }

  /**
   * The item a reload selects again: the one selected now, else the one remembered by an earlier
   * reload or by show-hidden. A selection whose row is still being read is named by its position
   * in the listing it was made in.
   */
  private keptSelection(): { id: number } | { from: BrowseQuery; index: number } | null {
    const v = this.view;
    if (v.selectedIndex !== null) {
      if (v.selected && this.selectedRowAt === v.selectedIndex) return { id: v.selected.id };
      return { from: v.applied, index: v.selectedIndex };
    }
    return this.rememberedId === null ? null : { id: this.rememberedId };
  }

  private inUse(): boolean {
    return this.view.selectedIndex !== null || this.hooks.viewerOpen();
  }

  /**
   * Merges new items while nothing is in use; answers whether it was done. A call that finds one
   * running or the re-arm time not yet come is not lost: one more runs once the re-arm time has
   * come, so the last change of a burst (the end of a scan, the last stored item) is merged too.
   */
  async quietRefresh(): Promise<boolean> {
    if (this.inUse()) return false;
    if (this.quietBusy || this.now() < this.quietNotBefore) {
      this.trailQuietRefresh();
      return false;
    }
    this.quietBusy = true;
    try {
      const copy: BrowseQuery = { ...this.view.requested };
      copy.maxId = await this.api.maxPhotoId();
      const [total, groups] = await Promise.all([this.api.countPhotos(copy), this.api.listDayGroups(copy)]);
      const v = this.view;
      if (!sameView(copy, v.requested) || !sameView(copy, v.applied) || this.inUse()) return false;
      if (!sameGroups(groups, v.groups)) {
        this.patch({ total, groups, applied: copy, version: v.version + 1 });
      }
      return true;
    } catch {
      return false;
    } finally {
      this.quietBusy = false;
      this.quietNotBefore = this.now() + QUIET_REARM_MS;
    }
  }

  private trailQuietRefresh(): void {
    if (this.quietTrailing) return;
    this.quietTrailing = true;
    const run = () => {
      if (this.quietBusy) {
        // The running one sets the re-arm time when it ends; look again then.
        this.later(QUIET_REARM_MS, run);
        return;
      }
      const wait = this.quietNotBefore - this.now();
      if (wait > 0) {
        this.later(wait, run);
        return;
      }
      this.quietTrailing = false;
      void this.quietRefresh();
    };
    this.later(Math.max(0, this.quietNotBefore - this.now()), run);
  }

  private later(ms: number, run: () => void): void {
    if (this.hooks.later) this.hooks.later(ms, run);
    else setTimeout(run, ms);
  }

  /** Reads the row at `index` into `selected`, unless the caller already holds it. */
  private async readSelected(index: number | null, held?: PhotoRow): Promise<void> {
    const ticket = this.selectedTicket.next();
    this.selectedRowAt = null;
    if (index !== null && held) {
      this.selectedRowAt = index;
      this.patch({ selected: held });
      return;
    }
    if (index === null) {
      this.patch({ selected: null });
      return;
    }
    try {
      const [row] = await this.api.listPhotos(this.view.applied, index, 1);
      if (!this.selectedTicket.isCurrent(ticket)) return;
      this.selectedRowAt = index;
      this.patch({ selected: row ?? null });
    } catch {
      // The previous item stays until the next change.
    }
  }

  /**
   * Selects the item at `position`; Ctrl also toggles its pick, Shift picks the run from the
   * selection to it. A caller that shows the item (the grid) hands in its row, which is then not
   * asked of the back end again.
   */
  select(position: number | null, mods: { ctrl?: boolean; shift?: boolean } = {}, held?: PhotoRow): void {
    if (position === null) {
      this.patch({ selectedIndex: null });
      void this.readSelected(null);
      return;
    }
    if (mods.shift) {
      const anchor = this.view.selectedIndex ?? position;
      const [lo, hi] = anchor <= position ? [anchor, position] : [position, anchor];
      const positions: number[] = [];
      for (let p = lo; p <= hi; p++) positions.push(p);
      void this.pickPositions(positions);
      return;
    }
    this.patch({ selectedIndex: position });
    void this.readSelected(position, held);
    if (mods.ctrl) void (held ? this.togglePick(held.id) : this.togglePickAt(position));
  }

  reveal(position: number): void {
    const r = this.view.revealRequest;
    this.patch({ revealRequest: { index: position, counter: r.counter + 1 } });
  }

  scrollToGroup(group: number): void {
    const s = this.view.scrollRequest;
    this.patch({ scrollRequest: { group, counter: s.counter + 1 } });
  }

  async readPicks(): Promise<void> {
    await this.reported(async () => this.patch({ picks: new Set(await this.api.pickIds()) }));
  }

  private async pickPositions(positions: number[]): Promise<void> {
    const applied = this.view.applied;
    const done = await this.reported(async () => {
      const fresh: number[] = [];
      for (const run of positionRuns(positions)) {
        const rows = await this.api.listPhotos(applied, run.offset, run.length);
        for (const r of rows) if (!this.view.picks.has(r.id) && !fresh.includes(r.id)) fresh.push(r.id);
      }
      if (fresh.length === 0) return;
      this.patch({ picks: new Set([...this.view.picks, ...fresh]) });
      await this.api.pickMany(fresh);
      this.hooks.picksChanged?.();
    });
    if (!done) await this.readPicks();
  }

  private async togglePickAt(position: number): Promise<void> {
    await this.reported(async () => {
      const [row] = await this.api.listPhotos(this.view.applied, position, 1);
      if (row) await this.togglePick(row.id);
    });
  }

  async togglePick(id: number): Promise<void> {
    const picks = new Set(this.view.picks);
    const picked = !picks.has(id);
    if (picked) picks.add(id);
    else picks.delete(id);
    this.patch({ picks });
    const done = await this.reported(async () => {
      await this.api.pickPhoto(id, picked);
      this.hooks.picksChanged?.();
    });
    if (!done) await this.readPicks();
  }

  async pickAll(): Promise<void> {
    await this.reported(() => this.api.pickAllMatching(this.view.applied));
    await this.readPicks();
    this.hooks.picksChanged?.();
  }

  async clearPicks(): Promise<void> {
    this.patch({ picks: new Set() });
    const done = await this.reported(async () => {
      await this.api.clearPicks();
      this.hooks.picksChanged?.();
    });
    if (!done) await this.readPicks();
  }

  async setShowHidden(on: boolean): Promise<void> {
    await this.reported(async () => {
      await this.api.setShowHidden(on);
      if (this.view.selected) this.rememberedId = this.view.selected.id;
      this.patch({ showHidden: on });
      this.select(null);
      await this.reload(false);
    });
  }

  /** Brings an item of the library into view, clearing the filters when it is not listed. */
  async showItem(id: number, clearFilters: () => Promise<void>): Promise<void> {
    await this.reported(async () => {
      let position = await this.api.photoPosition(this.view.applied, id);
      if (position === null) {
        await clearFilters();
        position = await this.api.photoPosition(this.view.applied, id);
      }
      if (position !== null) {
        this.select(position);
        this.reveal(position);
      }
    });
  }
}
