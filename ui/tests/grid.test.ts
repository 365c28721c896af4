import { afterEach, describe, expect, it, vi } from 'vitest';
import type { DayGroup, PhotoRow } from '../src/api/records';
import {
  columnsFor,
  drawnHeight,
  layoutGrid,
  layoutTopOf,
  movedPosition,
  nearestTarget,
  pagesFor,
  positionsOf,
  revealTarget,
  rowOfPosition,
  rowsToDraw,
  scrollTargetOfGroup,
  scrollTopOf,
  visibleRows,
} from '../src/browse/gridLayout';
import { PageCache } from '../src/browse/pageCache';
import { PosterQueue, videoPosterMaker, type PosterOutcome } from '../src/browse/posterQueue';
import { THUMB_FAILED_HOLD_MS, THUMB_RETRY_MS, ThumbFailures, thumbKey } from '../src/browse/thumbFailures';

const groups = (...counts: Array<number>): DayGroup[] => {
  let first = 0;
  return counts.map((count, i) => {
    const g = { day: `2024-01-${String(30 - i).padStart(2, '0')}`, count, first_index: first };
    first += count;
    return g;
  });
};

describe('grid layout', () => {
  it.each([
    [372, 2],
    [365, 1],
    [179, 1],
    [0, 1],
    [800, 4],
    [1000, 5],
  ])('a grid %d px wide has %d columns', (width, columns) => expect(columnsFor(width)).toBe(columns));

  it('grouped: each day starts with a heading and a new row', () => {
    const l = layoutGrid(groups(5, 1, 4), 800, true);
    expect(l.rows.map((r) => `${r.kind[0]}${r.top}:${r.first}+${r.count}`)).toEqual([
      'h0:0+0',
      'c40:0+4',
      'c226:4+1',
      'h412:5+0',
      'c452:5+1',
      'h638:6+0',
      'c678:6+4',
    ]);
    expect(l.groupTops).toEqual([0, 412, 638]);
    expect(l.height).toBe(864);
  });

  it('ungrouped: rows over the whole total, a group lands on the row of its first item', () => {
    const l = layoutGrid(groups(5, 1, 4), 800, false);
    expect(l.rows.map((r) => [r.first, r.count, r.group])).toEqual([
      [0, 4, 0],
      [4, 4, 0],
      [8, 2, 2],
    ]);
    expect(l.groupTops).toEqual([0, 186, 186]);
    expect(scrollTargetOfGroup(l, 2)).toBe(186);
    expect(scrollTargetOfGroup(l, 9)).toBe(l.height);
  });

  it('renders the visible rows plus two on each side', () => {
    const l = layoutGrid(groups(1000), 800, false);
    expect(visibleRows(l, 0, 600)).toEqual([0, 6]);
    expect(visibleRows(l, 186 * 100 + 10, 600)).toEqual([98, 106]);
    expect(visibleRows(l, l.height, 600)).toEqual([l.rows.length - 3, l.rows.length]);
    expect(visibleRows(layoutGrid([], 800, true), 0, 600)).toEqual([0, 0]);
  });

  it('keeps a 100,000-item library to a few hundred cells', () => {
    const days = Array.from({ length: 2000 }, () => 50);
    const l = layoutGrid(groups(...days), 1200, true);
    const [start, end] = visibleRows(l, l.height / 2, 1000);
    const cells = l.rows.slice(start, end).reduce((n, r) => n + r.count, 0);
    expect(cells).toBeLessThan(100);
    expect(l.rows.reduce((n, r) => n + r.count, 0)).toBe(100_000);
  });

  it('finds positions, rows and pages', () => {
    const l = layoutGrid(groups(5, 1, 4), 800, true);
    expect(positionsOf(l.rows, 0, 4)).toEqual([0, 5]);
    expect(positionsOf(l.rows, 0, 1)).toBeNull();
    expect(rowOfPosition(l, 5)?.top).toBe(452);
    expect(rowOfPosition(l, 9)?.top).toBe(678);
    expect(rowOfPosition(l, 10)).toBeNull();
    expect(pagesFor(0, 5)).toEqual([0]);
    expect(pagesFor(150, 450)).toEqual([0, 1, 2]);
    expect(pagesFor(200, 400)).toEqual([1]);
  });

  it('reveals a row by centring it, leaving a wholly visible one alone', () => {
    const l = layoutGrid(groups(1000), 800, false);
    expect(revealTarget(l, 0, 0, 600)).toBeNull();
    expect(revealTarget(l, 400, 0, 600)).toBe(100 * 186 + 93 - 300);
    expect(revealTarget(l, 999, 0, 600)).toBe(l.height - 600);
  });

  // Days of 5, 1 and 4 items at 4 columns: rows [0-3] [4] | [5] | [6-9], a heading above each day.
  it.each([
    ['right', 3, 4],
    ['left', 5, 4],
    ['left', 0, 0],
    ['right', 9, 9],
    ['down', 2, 4],
    ['down', 4, 5],
    ['down', 5, 6],
    ['up', 8, 5],
    ['up', 6, 5],
    ['up', 4, 0],
    ['up', 3, 3],
    ['down', 7, 7],
    ['pageDown', 1, 5],
    ['pageUp', 9, 4],
    ['first', 7, 0],
    ['last', 2, 9],
  ] as const)('moves %s from %i to %i by the rows drawn', (move, from, to) => {
    const l = layoutGrid(groups(5, 1, 4), 800, true);
    expect(movedPosition(l, from, move, 2)).toBe(to);
  });

  it('moves within a listing of a million items by its rows', () => {
    const l = layoutGrid(groups(...Array.from({ length: 20_000 }, () => 50)), 800, false);
    expect(movedPosition(l, 0, 'last', 3)).toBe(999_999);
    expect(movedPosition(l, 999_999, 'up', 3)).toBe(999_995);
    expect(movedPosition(l, 500_001, 'pageDown', 3)).toBe(500_013);
  });

  it('scrolls the least to show a row, with the heading of its day', () => {
    const l = layoutGrid(groups(5, 1, 4), 800, true);
    // Rows: heading 0, cells 40, cells 226, heading 412, cells 452, heading 638, cells 678.
    expect(nearestTarget(l, 0, 0, 600)).toBeNull();
    expect(nearestTarget(l, 6, 0, 600)).toBe(678 + 186 - 600);
    expect(nearestTarget(l, 5, 500, 600)).toBe(412);
    expect(nearestTarget(l, 4, 500, 600)).toBe(226);
  });

  it('squeezes a listing too tall to draw into the scroll range, ends to ends', () => {
    const short = layoutGrid(groups(1000), 800, false);
    expect(drawnHeight(short)).toBe(short.height);
    expect(layoutTopOf(short, 1234, 600)).toBe(1234);
    const tall = layoutGrid(groups(...Array.from({ length: 20_000 }, () => 50)), 800, true);
    expect(tall.height).toBeGreaterThan(33_554_432);
    expect(drawnHeight(tall)).toBe(15_000_000);
    expect(layoutTopOf(tall, 0, 600)).toBe(0);
    expect(layoutTopOf(tall, drawnHeight(tall) - 600, 600)).toBeCloseTo(tall.height - 600, 3);
    expect(scrollTopOf(tall, layoutTopOf(tall, 7_000_000, 600), 600)).toBeCloseTo(7_000_000, 3);
  });

  it('draws the row of the focused cell besides the visible ones', () => {
    const l = layoutGrid(groups(1000), 800, false);
    expect(rowsToDraw(l.rows, [10, 16], 12).map((r) => r.first)).toEqual([40, 44, 48, 52, 56, 60]);
    expect(rowsToDraw(l.rows, [10, 16], 0).map((r) => r.first)).toEqual([0, 40, 44, 48, 52, 56, 60]);
    expect(rowsToDraw(l.rows, [10, 16], 249).map((r) => r.first).at(-1)).toBe(996);
    expect(rowsToDraw(l.rows, [10, 16], -1)).toHaveLength(6);
  });
});

const row = (id: number): PhotoRow => ({
  id, folder_id: 1, path: `/p/${id}.jpg`, size: 1, mtime: 1, width: 1, height: 1, taken_at: null,
  camera: null, gps_lat: null, gps_lon: null, missing: false, kind: 'photo', duration_ms: null,
});

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((a, b) => ((resolve = a), (reject = b)));
  return { promise, resolve, reject };
}

describe('page cache', () => {
  it('asks each page once and stores its rows at their positions', async () => {
    const asked: number[] = [];
    let changes = 0;
    const cache = new PageCache(async (offset, limit) => {
      asked.push(offset);
      return Array.from({ length: limit }, (_, i) => row(offset + i));
    }, () => changes++);
    cache.ensure(150, 250);
    cache.ensure(190, 210);
    // The second page is asked for once the first is in, from its last row.
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(asked).toEqual([0, 200]);
    expect(cache.at(399)?.id).toBe(399);
    expect(changes).toBe(2);
  });

  it('drops answers of an older generation and forgets failed pages', async () => {
    const pending: Array<ReturnType<typeof deferred<PhotoRow[]>>> = [];
    const cache = new PageCache(() => {
      const d = deferred<PhotoRow[]>();
      pending.push(d);
      return d.promise;
    }, () => {});
    cache.ensure(0, 10);
    cache.reset();
    pending[0].resolve([row(1)]);
    await pending[0].promise;
    expect(cache.at(0)).toBeUndefined();
    cache.ensure(0, 10);
    pending[1].reject(new Error('gone'));
    await pending[1].promise.catch(() => {});
    cache.ensure(0, 10);
    expect(pending).toHaveLength(3);
  });

  it('a refresh keeps the stored rows until new pages come', async () => {
    const cache = new PageCache(async () => [row(7)], () => {});
    cache.ensure(0, 1);
    await new Promise((r) => setTimeout(r, 0));
    cache.refresh(async () => [row(8)]);
    expect(cache.at(0)?.id).toBe(7);
    cache.ensure(0, 1);
    await new Promise((r) => setTimeout(r, 0));
    expect(cache.at(0)?.id).toBe(8);
  });

  it('hands a click only a row read since the last refresh, which a scan cannot have moved', async () => {
    const cache = new PageCache(async () => [row(7)], () => {});
    expect(cache.currentAt(0)).toBeUndefined();
    cache.ensure(0, 1);
    await new Promise((r) => setTimeout(r, 0));
    expect(cache.currentAt(0)?.id).toBe(7);
    cache.refresh(async () => [row(8)]);
    expect(cache.currentAt(0)).toBeUndefined();
    cache.ensure(0, 1);
    await new Promise((r) => setTimeout(r, 0));
    expect(cache.currentAt(0)?.id).toBe(8);
  });
});

describe('poster queue', () => {
  it('works one at a time, newest request first', async () => {
    const made: number[] = [];
    const jobs = new Map<number, ReturnType<typeof deferred<PosterOutcome>>>();
    const q = new PosterQueue((id) => {
      made.push(id);
      const d = deferred<PosterOutcome>();
      jobs.set(id, d);
      return d.promise;
    });
    const one = q.request(1);
    const two = q.request(2);
    const three = q.request(3);
    expect(made).toEqual([1]);
    jobs.get(1)!.resolve('ok');
    expect(await one).toBe(true);
    expect(made).toEqual([1, 3]);
    q.cancel(2);
    expect(await two).toBe(false);
    jobs.get(3)!.resolve('fail');
    expect(await three).toBe(false);
    expect(made).toEqual([1, 3]);
    expect(await q.request(3)).toBe(false);
    expect(q.retryIn(3)).toBeNull();
  });

  it('a poster that times out is tried after one minute, then ten, then never', async () => {
    let now = 0;
    let calls = 0;
    const q = new PosterQueue(async () => {
      calls++;
      return 'retry';
    }, () => now);
    expect(await q.request(9)).toBe(false);
    expect(q.retryIn(9)).toBe(60_000);
    expect(await q.request(9)).toBe(false);
    now = 60_000;
    expect(await q.request(9)).toBe(false);
    expect(q.retryIn(9)).toBe(600_000);
    now += 600_000;
    expect(await q.request(9)).toBe(false);
    expect(q.retryIn(9)).toBeNull();
    now += 10_000_000;
    expect(await q.request(9)).toBe(false);
    expect(calls).toBe(3);
  });

  it('makes no poster while a viewer shows a video, stops the one under way, and makes it once the video goes', async () => {
    let shown = true;
    const listeners = new Set<() => void>();
    const change = (now: boolean) => {
      shown = now;
      for (const l of listeners) l();
    };
    const use = { inUse: () => shown, onChange: (l: () => void) => (listeners.add(l), () => listeners.delete(l)) };
    const made: number[] = [];
    const stops: AbortSignal[] = [];
    const q = new PosterQueue(
      (id, stop) => {
        made.push(id);
        stops.push(stop);
        return new Promise<PosterOutcome>((resolve) => stop.addEventListener('abort', () => resolve('stopped')));
      },
      () => 0,
      use,
    );
    const one = q.request(1);
    expect(made).toEqual([]);
    change(false);
    expect(made).toEqual([1]);
    change(true);
    expect(stops[0].aborted).toBe(true);
    await new Promise((r) => setTimeout(r, 0));
    // Stopped is not failed: no retry is counted, and the poster is made after the video.
    expect(q.retryIn(1)).toBeNull();
    expect(made).toEqual([1]);
    change(false);
    expect(made).toEqual([1, 1]);
    q.close();
    expect(await one).toBe(false);
    expect(listeners.size).toBe(0);
  });

  it('a maker that throws counts as failed', async () => {
    const q = new PosterQueue(() => Promise.reject(new Error('boom')));
    expect(await q.request(1)).toBe(false);
    expect(q.retryIn(1)).toBeNull();
  });
});

describe('thumbnail failures', () => {
  it('are kept per item and version, retried three times, then held for the back end\'s time', () => {
    let now = 0;
    const f = new ThumbFailures(() => now);
    const a = thumbKey({ id: 7, mtime: 5, size: 10 });
    const waits: Array<number | null> = [];
    for (let i = 0; i < 4; i++) {
      waits.push(f.noteFailure(a));
      if (waits.at(-1) !== null) f.again(a);
    }
    expect(waits).toEqual([...THUMB_RETRY_MS, null]);
    expect(f.failed(a)).toBe(true);
    expect(f.retry(a)).toBe(3);
    // Another item, or the same item in a new version of its file, starts clean.
    expect(f.failed(thumbKey({ id: 8, mtime: 5, size: 10 }))).toBe(false);
    expect(f.failed(thumbKey({ id: 7, mtime: 6, size: 10 }))).toBe(false);
    expect(f.noteFailure(a)).toBeNull(); // a failing cell does not count again
    now += THUMB_FAILED_HOLD_MS - 1;
    expect(f.failed(a)).toBe(true);
    now += 1;
    expect(f.failed(a)).toBe(false);
    expect(f.retry(a)).toBe(4); // a new address for the new attempt
    expect(f.noteFailure(a)).toBe(THUMB_RETRY_MS[0]);
  });
});

describe('poster making in the page', () => {
  // A stand-in for the page's video and canvas elements: the video answers its source with its
  // metadata and its seek with `seeked`, holding what the case says it decoded.
  function page(decoded: { readyState: number; videoWidth: number; videoHeight: number; black?: number }) {
    const drawn: number[][] = [];
    const where = { inPage: false };
    const video = {
      muted: false,
      preload: '',
      crossOrigin: '',
      duration: 10,
      ...decoded,
      onerror: null as null | (() => void),
      onloadedmetadata: null as null | (() => void),
      onseeked: null as null | (() => void),
      set src(_: string) {
        queueMicrotask(() => video.onloadedmetadata?.());
      },
      set currentTime(_: number) {
        queueMicrotask(() => video.onseeked?.());
      },
      removeAttribute() {},
      load() {},
      setAttribute() {},
      style: { cssText: '' },
      remove() {
        where.inPage = false;
      },
    };
    const canvas = {
      width: 0,
      height: 0,
      // A web view draws only a video it lays out (WebKitGTK draws one outside the page black).
      getContext: () => ({
        drawImage: () => drawn.push(where.inPage ? [canvas.width, canvas.height] : [0, 0]),
        // The first `black` draws come out black, as a busy WebKitGTK hands over a frame it has not drawn yet.
        getImageData: () => ({ data: new Uint8ClampedArray([drawn.length > (decoded.black ?? 0) ? 120 : 0, 0, 0, 255]) }),
      }),
      toBlob: (done: (blob: Blob | null) => void) => done(new Blob([new Uint8Array([0xff, 0xd8, 0xff, 0xd9])])),
    };
    vi.stubGlobal('document', {
      createElement: (tag: string) => (tag === 'video' ? video : canvas),
      body: { append: (element: unknown) => (where.inPage = element === video) },
    });
    return drawn;
  }
  afterEach(() => vi.unstubAllGlobals());

  it.each([
    ['a decoded frame', { readyState: 4, videoWidth: 1920, videoHeight: 1080 }, 'ok', [[360, 203]]],
    ['a frame drawn black twice before its picture comes', { readyState: 4, videoWidth: 1920, videoHeight: 1080, black: 2 }, 'ok', [[360, 203], [360, 203], [360, 203]]],
    ['a frame that stays black, made again later', { readyState: 4, videoWidth: 1920, videoHeight: 1080, black: 99 }, 'retry', Array(6).fill([360, 203])],
    ['a picture the page cannot decode', { readyState: 4, videoWidth: 0, videoHeight: 0 }, 'fail', []],
    ['no frame at the seek yet', { readyState: 1, videoWidth: 1920, videoHeight: 1080 }, 'fail', []],
  ])('%s', async (_, decoded, outcome, drawnSizes) => {
    const drawn = page(decoded);
    const saved: number[] = [];
    const make = videoPosterMaker(
      (id) => `/moxel/video/${id}`,
      async (id) => void saved.push(id),
    );
    expect(await make(5, new AbortController().signal)).toBe(outcome);
    expect(drawn).toEqual(drawnSizes);
    expect(saved).toEqual(outcome === 'ok' ? [5] : []);
  });
});
