import { describe, expect, it } from 'vitest';
import type { PhotoRow } from '../src/api/records';
import type { LiveFilter, Slideshow } from '../src/api/slideshows';
import { addSourceLabel, copyName, dateRangeText, filterDescription, freeSetName, moveTo, slideshowSummary } from '../src/create/slideshowText';
import { PlayQueue, playOrder } from '../src/saver/playQueue';
import { PointerWatch } from '../src/saver/saverInput';

const photo = (id: number, taken: number | null, kind: 'photo' | 'video' = 'photo'): PhotoRow => ({
  id, folder_id: 1, path: `/p/${id}.jpg`, size: 1, mtime: 1, width: 10, height: 10, taken_at: taken, camera: null,
  gps_lat: null, gps_lon: null, missing: false, kind, duration_ms: null,
});
const show = (name: string, id = 0): Slideshow => ({
  id, name, kind: 'fixed', filter: null, cap: 30, seconds: 5, order: 'shuffle', transition: 'fade', fit: 'fit',
  caption: true, screen_saver: false, daily_desktop: false, daily_lock: false, last_used: 0, count: 0,
});
const empty: LiveFilter = {
  folder_id: null, kind: null, bounds: null, since: null, until: null, tag: null, person: null, camera: null,
  utag: null, label: null, recent_days: null, set_name: null,
};

describe('slideshow texts', () => {
  it('sums up count and time', () => {
    expect(slideshowSummary(0, 5)).toBe('no photos yet');
    expect(slideshowSummary(12, 5)).toBe('12 photos · 1 min');
    expect(slideshowSummary(7, 5)).toBe('7 photos · 35 s');
    expect(slideshowSummary(13, 5)).toBe('13 photos · 1 min 5 s');
    expect(slideshowSummary(1000, 5)).toBe('1,000 photos · 1 h 23 min');
  });

  it('describes filters on the UTC calendar', () => {
    const y2019 = Date.UTC(2019, 0, 1) / 1000;
    expect(dateRangeText(y2019, Date.UTC(2020, 0, 1) / 1000)).toBe('2019');
    expect(dateRangeText(Date.UTC(2019, 4, 1) / 1000, Date.UTC(2019, 5, 1) / 1000)).toMatch(/May.*2019/);
    expect(filterDescription(null, () => null, () => null)).toBe('everything');
    expect(filterDescription(empty, () => null, () => null)).toBe('everything');
    expect(filterDescription({ ...empty, label: '  Summer ' }, () => null, () => null)).toBe('Summer');
    expect(
      filterDescription({ ...empty, person: 3, camera: 'vendor:', kind: 'photo', bounds: { south: 0, west: 0, north: 1, east: 1 } }, () => null, () => null),
    ).toBe('a person, other cameras, photos, on the map');
  });

  it('finds free names', () => {
    const shows = [show('Beach', 1), show('beach 2', 2), show('Trip copy', 3)];
    expect(freeSetName('Beach', shows)).toBe('Beach 3');
    expect(freeSetName('Hills', shows)).toBe('Hills');
    expect(copyName('Trip', shows)).toBe('Trip copy 2');
  });

  it('moves a photo to a place in the strip', () => {
    expect(moveTo([1, 2, 3], 2, 4)).toEqual([1, 3, 2]); // later on the second of three
    expect(moveTo([1, 2, 3], 3, 1)).toEqual([1, 3, 2]);
    expect(moveTo([1, 2, 3], 1, 0)).toEqual([1, 2, 3]);
  });
});

describe('play queue', () => {
  it('plays photos only, dated order with undated last', () => {
    const list = [photo(1, 300), photo(2, null), photo(3, 100), photo(4, 200, 'video'), photo(5, 100)];
    expect(playOrder(list, 'newest').map((p) => p.id)).toEqual([1, 3, 5, 2]);
    expect(playOrder(list, 'oldest').map((p) => p.id)).toEqual([3, 5, 1, 2]);
    expect(playOrder(list, 'arranged').map((p) => p.id)).toEqual([1, 2, 3, 5]);
    expect(playOrder([photo(9, 1, 'video')], 'shuffle')).toEqual([]);
  });

  it('shows every shuffled photo once before reshuffling', () => {
    const q = new PlayQueue([photo(1, 1), photo(2, 2), photo(3, 3)], 'shuffle');
    const seen = new Set([q.current()!.id, q.next()!.id, q.next()!.id]);
    expect(seen.size).toBe(3);
    expect(q.next()).not.toBeNull();
  });

  it('starts at a photo, wraps both ways and drops failed photos', () => {
    const q = new PlayQueue([photo(1, 1), photo(2, 2), photo(3, 3)], 'arranged', 2);
    expect(q.current()!.id).toBe(2);
    expect(q.peek()!.id).toBe(3);
    expect(q.next()!.id).toBe(3);
    expect(q.next()!.id).toBe(1);
    expect(q.previous()!.id).toBe(3);
    expect(q.drop(3)!.id).toBe(1);
    expect(q.drop(99)!.id).toBe(1);
    expect(q.size).toBe(2);
    expect(new PlayQueue([photo(1, 1)], 'arranged', 42).peek()).toBeNull();
  });
});

describe('screen-saver pointer', () => {
  const run = (moves: Array<[number, number]>) => {
    const watch = new PointerWatch();
    return moves.map(([x, y]) => watch.moved({ x, y }));
  };
  it('ends on the movement that passes 12 pixels from the first one', () => {
    expect(run([[0, 0], [5, 0], [10, 0], [15, 0]])).toEqual([false, false, false, true]);
    expect(run([[100, 100], [107, 106]])).toEqual([false, true]);
    expect(run([[100, 100], [106, 106]])).toEqual([false, false]);
    expect(run([[500, 500]])).toEqual([false]);
  });
});

describe('the head of "Photos to add"', () => {
  it.each([
    ['picked', 'Picked'],
    ['filtered', 'Filtered'],
    ['current', 'the current photo'],
    ['tag:Summer 2024', 'the tag “Summer 2024”'],
  ])('names the source %s as %s', (source, label) => expect(addSourceLabel(source)).toBe(label));
});

// The drag types of photos and slides have one spelling, in the media module, with its reader of
// dropped ids; a screen that spells them again drifts from the screens it takes drops from.
const frontEndSources: Record<string, string> = import.meta.glob(['../src/**/*.svelte', '../src/**/*.ts', '!../src/api/media.ts'], {
  query: '?raw',
  import: 'default',
  eager: true,
});
describe('drag and drop', () => {
  it('spells the drag types only in the media module', () => {
    const spelling = Object.entries(frontEndSources)
      .filter(([, text]) => text.includes('application/x-moxel-'))
      .map(([file]) => file);
    expect(spelling).toEqual([]);
  });
});
