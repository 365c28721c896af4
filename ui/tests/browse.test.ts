import { describe, expect, it } from 'vitest';
import { CommandFailure } from '../src/api/call';
import type { DayGroup, PhotoRow } from '../src/api/records';
import { initialQuery, type BrowseQuery } from '../src/api/query';
import { BrowseState, positionRuns, type BrowseApi, type BrowseView } from '../src/browse/browseState.svelte';

const row = (id: number): PhotoRow => ({
  id, folder_id: 1, path: `/p/${id}.jpg`, size: 10, mtime: 5, width: 4, height: 3, taken_at: 1_700_000_000 - id * 3600,
  camera: null, gps_lat: null, gps_lon: null, missing: false, kind: 'photo', duration_ms: null,
});

/** A library held in memory; ids grow, the newest id lists first. */
function fakeLibrary(count: number) {
  let ids = Array.from({ length: count }, (_, i) => i + 1);
  const picks = new Set<number>();
  const calls: string[] = [];
  const listed = (q: BrowseQuery) => ids.filter((id) => q.maxId === null || id <= q.maxId).sort((a, b) => b - a);
  const api: BrowseApi = {
    maxPhotoId: async () => (ids.length ? Math.max(...ids) : null),
    countPhotos: async (q) => listed(q).length,
    listDayGroups: async (q): Promise<DayGroup[]> => {
      const n = listed(q).length;
      return n ? [{ day: '2023-11-14', count: n, first_index: 0 }] : [];
    },
    listPhotos: async (q, offset, limit) => {
      calls.push(`list ${offset}+${limit}`);
      return listed(q).slice(offset, offset + limit).map(row);
    },
    photoPosition: async (q, id) => {
      const i = listed(q).indexOf(id);
      return i < 0 ? null : i;
    },
    pickIds: async () => [...picks],
    pickPhoto: async (id, picked) => {
      calls.push(`pick ${id} ${picked}`);
      if (picked) picks.add(id);
      else picks.delete(id);
    },
    pickMany: async (list) => {
      calls.push(`pick_many ${list.join(',')}`);
      list.forEach((id) => picks.add(id));
    },
    pickAllMatching: async (q) => listed(q).forEach((id) => picks.add(id)),
    clearPicks: async () => picks.clear(),
    setShowHidden: async () => {},
  };
  return {
    api, calls, picks,
    add: (n: number) => (ids = [...ids, ...Array.from({ length: n }, (_, i) => ids.length + i + 1)]),
    remove: (id: number) => (ids = ids.filter((x) => x !== id)),
  };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

function browse(count: number, viewerOpen = false) {
  const lib = fakeLibrary(count);
  const reports: string[] = [];
  let now = 0;
  const timers: Array<{ at: number; run: () => void }> = [];
  const later = (ms: number, run: () => void) => timers.push({ at: now + ms, run });
  const state = new BrowseState(lib.api, { report: (t) => reports.push(t), viewerOpen: () => viewerOpen, now: () => now, later }, initialQuery());
  /** Moves the clock on, running the timers that come due. */
  const tick = (ms: number) => {
    now += ms;
    for (;;) {
      const due = timers.findIndex((t) => t.at <= now);
      if (due < 0) break;
      timers.splice(due, 1)[0].run();
    }
  };
  return { lib, state, reports, tick, timers };
}

/**
 * Runs `run` with the view now and with each view that replaces it, as the page draws them: every
 * change goes through the listing's one writer, which the watch wraps. Answers the end of the watch.
 */
function watch(state: BrowseState, run: (v: BrowseView) => void): () => void {
  const writer = state as unknown as { patch(p: Partial<BrowseView>): void };
  const patch = writer.patch;
  writer.patch = (p) => {
    patch.call(state, p);
    run(state.view);
  };
  run(state.view);
  return () => {
    writer.patch = patch;
  };
}

describe('browse listing', () => {
  it('a reload snapshots the highest id and applies count and groups', async () => {
    const { state } = browse(12);
    await state.reload(true);
    expect(state.view).toMatchObject({ total: 12, version: 1, loaded: true, selectedIndex: null });
    expect(state.view.applied.maxId).toBe(12);
  });

  it('a scan that adds items while one is selected changes nothing; without a selection they merge', async () => {
    const { lib, state, tick } = browse(10);
    await state.reload(true);
    state.select(3);
    lib.add(5);
    expect(await state.quietRefresh()).toBe(false);
    expect(state.view.total).toBe(10);
    state.select(null);
    expect(await state.quietRefresh()).toBe(true);
    expect(state.view).toMatchObject({ total: 15, version: 2 });
    lib.add(1);
    expect(await state.quietRefresh()).toBe(false); // not again within 1.5 s
    expect(state.view.total).toBe(15);
    tick(1500); // then the refused one runs
    await settle();
    expect(state.view.total).toBe(16);
  });

  it('a quiet refresh refused by the re-arm time runs once that time has come, so the last items of a burst merge', async () => {
    const { lib, state, tick, timers } = browse(10);
    await state.reload(true);
    expect(await state.quietRefresh()).toBe(true);
    lib.add(3);
    expect(await state.quietRefresh()).toBe(false);
    expect(await state.quietRefresh()).toBe(false);
    expect(timers.length).toBe(1); // one trailing run for the whole burst
    expect(state.view.total).toBe(10);
    tick(1500);
    await settle();
    await settle();
    expect(state.view).toMatchObject({ total: 13, version: 2 });
    expect(timers.length).toBe(0);
    // Nothing left behind while an item is selected: the selection keeps the listing still.
    state.select(2);
    lib.add(1);
    expect(await state.quietRefresh()).toBe(false);
    expect(timers.length).toBe(0);
  });

  it('a quiet refresh waits while a viewer is open', async () => {
    const { state } = browse(3, true);
    await state.reload(true);
    expect(await state.quietRefresh()).toBe(false);
  });

  it('a background reload selects the item again at its new position', async () => {
    const { lib, state } = browse(10);
    await state.reload(true);
    state.select(2);
    await settle();
    expect(state.view.selected?.id).toBe(8);
    lib.add(3);
    await state.reload(false);
    await settle();
    expect(state.view.selectedIndex).toBe(5);
    expect(state.view.selected?.id).toBe(8);
  });

  // The details pane and its open menus stay while a scan's end reloads the listing under them.
  it.each([
    { when: 'the photo stays', gone: false, seen: [8], last: 8 },
    { when: 'the photo is gone from the new rows', gone: true, seen: [8, null], last: null },
  ])('a background reload shows the selected photo until its new place is known: $when', async ({ gone, seen, last }) => {
    const { lib, state } = browse(10);
    await state.reload(true);
    state.select(2);
    await settle();
    const shown: Array<number | null> = [];
    const stop = watch(state, (v) => {
      const id = v.selected?.id ?? null;
      if (shown.at(-1) !== id) shown.push(id);
    });
    lib.add(3);
    if (gone) lib.remove(8);
    await state.reload(false);
    await settle();
    stop();
    expect(shown).toEqual(seen);
    expect(state.view.selected?.id ?? null).toBe(last);
  });

  // A scan reloads the listing now and then; a click made while one runs must survive its rows.
  it.each([
    { when: 'click after the reload began', clickFirst: false, readRow: true, gone: false, id: 8, index: 6 },
    { when: 'click after the reload began, its row still being read', clickFirst: false, readRow: false, gone: false, id: 8, index: 6 },
    { when: 'click before the reload began', clickFirst: true, readRow: true, gone: false, id: 8, index: 6 },
    { when: 'clicked item gone from the new rows', clickFirst: false, readRow: true, gone: true, id: null, index: null },
  ])('a background reload keeps the clicked item: $when', async ({ clickFirst, readRow, gone, id, index }) => {
    const { lib, state } = browse(10);
    await state.reload(true);
    let release = () => {};
    const held = lib.api.maxPhotoId;
    lib.api.maxPhotoId = () => new Promise((done) => (release = () => done(held())));
    if (clickFirst) {
      state.select(2);
      await settle();
    }
    lib.add(4);
    const reload = state.reload(false);
    if (!clickFirst) {
      state.select(2);
      if (readRow) await settle();
    }
    if (gone) lib.remove(8);
    release();
    await reload;
    await settle();
    expect(state.view.selectedIndex).toBe(index);
    expect(state.view.selected?.id ?? null).toBe(id);
  });

  it('a reload with reset drops the selection and scrolls to the top', async () => {
    const { state } = browse(10);
    await state.reload(true);
    state.select(4);
    const before = state.view.scrollRequest.counter;
    await state.request({ order: 'oldest' });
    expect(state.view.selectedIndex).toBeNull();
    expect(state.view.scrollRequest).toEqual({ group: 0, counter: before + 1 });
    expect(state.view.resets).toBe(2);
    await state.reload(false);
    expect(state.view.resets).toBe(2);
  });

  it('an answer for a query that is no longer requested is dropped', async () => {
    const { state } = browse(10);
    const first = state.reload(true);
    const second = state.request({ kind: 'video' });
    await Promise.all([first, second]);
    expect(state.view.applied.kind).toBe('video');
    expect(state.view.version).toBe(1);
  });

  it('a failing reload reports its sentence', async () => {
    const { lib, state, reports } = browse(1);
    lib.api.countPhotos = () => Promise.reject(new CommandFailure('Moxel had a problem with its photo library data.'));
    await state.reload(true);
    expect(reports).toEqual(['Moxel had a problem with its photo library data.']);
    expect(state.view.loaded).toBe(true);
  });
});

describe('selection and picks', () => {
  it('shift-click with nothing selected picks only the clicked item', async () => {
    const { lib, state } = browse(10);
    await state.reload(true);
    state.select(4, { shift: true });
    await settle();
    expect(lib.calls.filter((c) => c.startsWith('pick'))).toEqual(['pick_many 6']);
    expect(state.view.selectedIndex).toBeNull();
  });

  it('shift-click above the anchor picks the run upwards without re-sending picked items', async () => {
    const { lib, state } = browse(10);
    await state.reload(true);
    state.select(6);
    await state.togglePick(7); // position 3
    state.select(2, { shift: true });
    await settle();
    expect(lib.calls.filter((c) => c.startsWith('pick_many'))).toEqual(['pick_many 8,6,5,4']);
    expect([...state.view.picks].sort((a, b) => a - b)).toEqual([4, 5, 6, 7, 8]);
    expect(state.view.selectedIndex).toBe(6);
  });

  it('ctrl-click selects and toggles the pick', async () => {
    const { lib, state } = browse(5);
    await state.reload(true);
    state.select(1, { ctrl: true });
    await settle();
    expect(state.view.selectedIndex).toBe(1);
    expect(lib.picks.has(4)).toBe(true);
    state.select(1, { ctrl: true });
    await settle();
    expect(lib.picks.has(4)).toBe(false);
  });

  it('a click on an item the grid holds takes its row from the grid, asking the back end for nothing again', async () => {
    const { lib, state } = browse(5);
    await state.reload(true);
    lib.calls.length = 0;
    state.select(1, {}, row(4));
    await settle();
    expect(state.view).toMatchObject({ selectedIndex: 1, selected: { id: 4 } });
    state.select(2, { ctrl: true }, row(3));
    await settle();
    expect(state.view).toMatchObject({ selectedIndex: 2, selected: { id: 3 } });
    expect(lib.calls).toEqual(['pick 3 true']);
    // Without the row (the grid's page not read yet) the click reads it, as before.
    state.select(3);
    await settle();
    expect(state.view.selected?.id).toBe(2);
    expect(lib.calls).toEqual(['pick 3 true', 'list 3+1']);
  });

  it('a failed pick reads the picks back from the back end', async () => {
    const { lib, state, reports } = browse(5);
    await state.reload(true);
    lib.api.pickPhoto = () => Promise.reject(new CommandFailure('nope'));
    await state.togglePick(2);
    expect(reports).toEqual(['nope']);
    expect(state.view.picks.size).toBe(0);
  });

  it('pick all and clear', async () => {
    const { state } = browse(4);
    await state.reload(true);
    await state.pickAll();
    expect(state.view.picks.size).toBe(4);
    await state.clearPicks();
    expect(state.view.picks.size).toBe(0);
  });

  it.each([
    [[5, 3, 4, 9, 10, 11], [[3, 3], [9, 3]]],
    [[1], [[1, 1]]],
    [Array.from({ length: 1200 }, (_, i) => i), [[0, 500], [500, 500], [1000, 200]]],
  ])('position runs, case %#', (positions, runs) => {
    expect(positionRuns(positions).map((r) => [r.offset, r.length])).toEqual(runs);
  });
});
