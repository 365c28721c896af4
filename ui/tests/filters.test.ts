import { describe, expect, it } from 'vitest';
import {
  activeFilterSet,
  cameraGroups,
  filterNames,
  filterPills,
  freeSlideshowName,
  periodOf,
  stopsToName,
  tripDestination,
  tripDates,
  tripDatesWithYear,
  tripLines,
  tripYears,
  whenTree,
  zerosLast,
  type FiltersInForce,
  type MatchState,
} from '../src/browse/filters';
import { NO_ACTIVE_FILTERS, type FilterSet, type Trip } from '../src/api/browseFilters';

const day = (y: number, m: number, d: number) => Date.UTC(y, m - 1, d) / 1000;

describe('period keys', () => {
  it.each([
    ['y:2023', day(2023, 1, 1), day(2024, 1, 1), '2023'],
    ['m:2023-05', day(2023, 5, 1), day(2023, 6, 1), 'May 2023'],
    ['m:2023-12', day(2023, 12, 1), day(2024, 1, 1), 'December 2023'],
    ['d:2023-05-14', day(2023, 5, 14), day(2023, 5, 15), '14 May 2023'],
    ['d:2024-02-29', day(2024, 2, 29), day(2024, 3, 1), '29 February 2024'],
    ['undated', -9007199254740991, -9007199254740990, 'items without a date'],
  ])('%s', (key, since, until, label) => {
    expect(periodOf(key)).toMatchObject({ since, until, label });
  });

  it.each(['d:2023-02-30', 'm:2023-13', 'y:23', 'x', '', 'd:2023-5-1'])('%s is no period', (key) => {
    expect(periodOf(key)).toBeNull();
  });
});

describe('the When tree', () => {
  it('sums years and months in group order and leaves the undated group out', () => {
    const tree = whenTree([
      { day: '2024-03-02', count: 2 },
      { day: '2024-03-01', count: 1 },
      { day: '2024-01-09', count: 4 },
      { day: '2023-12-31', count: 5 },
      { day: null, count: 7 },
    ]);
    expect(tree.map((y) => [y.year, y.count])).toEqual([
      [2024, 7],
      [2023, 5],
    ]);
    expect(tree[0].months.map((m) => [m.month, m.count])).toEqual([
      [3, 3],
      [1, 4],
    ]);
    // 2 March 2024 was a Saturday.
    expect(tree[0].months[0].days[0]).toMatchObject({ date: 2, weekday: 6 });
  });
});

describe('cameras', () => {
  it('groups by maker, sorts by count then label, and puts Misc last', () => {
    const groups = cameraGroups([
      ['Canon', 'Canon EOS R5', 3],
      ['', 'Mystery', 9],
      ['Apple', 'iPhone 12', 2],
      ['Canon', 'Canon EOS 80D', 1],
      ['Sony', 'A7', 4],
    ]);
    expect(groups.map((g) => [g.label, g.count])).toEqual([
      ['Canon', 4],
      ['Sony', 4],
      ['Apple', 2],
      ['Misc', 9],
    ]);
    expect(groups[0].models.map((m) => m.name)).toEqual(['Canon EOS R5', 'Canon EOS 80D']);
    expect(groups[3].key).toBe('vendor:');
  });
});

describe('trips', () => {
  const text = (epoch: number) => new Date(epoch * 1000).toISOString().slice(0, 10);
  const trip = (start: number, end: number, name: string | null = null): Trip => ({
    start: text(start), end: text(end), since: start, until: end + 86400, nights: 1, days: 2, photos: 3, videos: 0, name,
  });
  it.each([
    [day(2024, 5, 4), day(2024, 5, 4), 'May 4', 'May 4, 2024'],
    [day(2024, 5, 4), day(2024, 5, 6), 'May 4–6', 'May 4–6, 2024'],
    [day(2024, 5, 30), day(2024, 6, 2), 'May 30 – Jun 2', 'May 30 – Jun 2, 2024'],
    [day(2023, 12, 30), day(2024, 1, 2), 'Dec 30 – Jan 2', 'Dec 30, 2023 – Jan 2, 2024'],
  ])('dates %#', (start, end, short, long) => {
    expect(tripDates(start, end)).toBe(short);
    expect(tripDatesWithYear(start, end)).toBe(long);
  });
  it('splits a stored name at its first ": "', () => {
    expect(tripLines(trip(0, 0, 'Summer: Alps: high'), 'x')).toEqual(['Summer', 'Alps: high']);
    expect(tripLines(trip(0, 0, 'Summer'), 'x')).toEqual(['Summer', '']);
  });
  it('groups consecutive trips of one year, the latest first inside it', () => {
    const a = trip(day(2023, 3, 1), day(2023, 3, 2));
    const b = trip(day(2023, 6, 1), day(2023, 6, 2));
    const c = trip(day(2024, 1, 1), day(2024, 1, 2));
    expect(tripYears([a, b, c]).map((y) => [y.year, y.trips])).toEqual([
      [2023, [b, a]],
      [2024, [c]],
    ]);
  });
});

const none: FiltersInForce = {
  backend: { ...NO_ACTIVE_FILTERS },
  personName: null,
  folderName: null,
  tripLabel: null,
  period: null,
  recentDays: null,
  kind: null,
  mapArea: false,
  foundLabel: null,
};

describe('names and pills of the filters in force', () => {
  it('lists every filter in the fixed order', () => {
    const all: FiltersInForce = {
      backend: { tag: 'beach', person: 4, camera: 'vendor:Canon', utag: 'tag:Family', missing: 'location', share: 'private', find: true, find_text: null },
      personName: 'Ada',
      folderName: 'Photos › 2023',
      tripLabel: 'Alps',
      period: 'm:2023-05',
      recentDays: 30,
      kind: 'video',
      mapArea: true,
      foundLabel: 'dogs',
    };
    expect(filterNames(all)).toEqual([
      'Auto tagged “Beach”',
      'Tagged “Family”',
      'Person “Ada”',
      'Camera “Canon”',
      'No location',
      'Private',
      'Videos only',
      'In the map area',
      'Folder “Photos › 2023”',
      'Trip “Alps”',
      'Showing only May 2023',
    ]);
    expect(filterPills(all).map((p) => [p.text, p.clearTitle])).toEqual([
      ['Auto tagged “Beach”', 'Clear tag'],
      ['Tagged “Family”', 'Clear tag'],
      ['Person “Ada”', 'Clear person'],
      ['Camera “Canon”', 'Clear camera'],
      ['Found: dogs', 'Clear the found photos'],
      ['No location', 'Show items with or without a location'],
      ['Private', 'Stop showing only the private items'],
      ['Videos only', 'Show photos and videos'],
      ['In the map area', 'Show everything, not just the map area'],
      ['Folder “Photos › 2023”', 'Clear folder'],
      ['Trip “Alps”', 'Clear trip'],
      ['Showing only May 2023', 'Show all dates'],
    ]);
  });
  it('names Picked, the recent days and a pending import', () => {
    const f = { ...none, backend: { ...NO_ACTIVE_FILTERS, utag: 'picked' }, recentDays: 1, folderName: 'Pending import' };
    expect(filterNames(f)).toEqual(['Picked', 'Pending import', 'Last day']);
    expect(filterPills(f).map((p) => p.text)).toEqual(['Picked ★', 'Folder “Pending import”', 'Last day']);
  });
  it('names the dates a filter set brings when no period, trip or recent filter names them', () => {
    const at = (y: number, m: number, d: number) => Date.UTC(y, m - 1, d) / 1000;
    const cases: Array<[number | null, number | null, string | null]> = [
      [at(2012, 1, 1), at(2013, 1, 1), 'Showing only 2012'],
      [at(2012, 5, 1), at(2012, 6, 1), 'Showing only May 2012'],
      [at(2012, 5, 4), at(2012, 5, 5), 'Showing only 4 May 2012'],
      [at(2012, 5, 4), at(2012, 5, 9), 'Showing only 4 May 2012 – 8 May 2012'],
      [at(2012, 5, 4), null, 'Showing only from 4 May 2012'],
      [null, null, null],
    ];
    for (const [since, until, name] of cases) {
      const f = { ...none, backend: { ...NO_ACTIVE_FILTERS, camera: 'vendor:Canon' }, dates: { since, until } };
      expect(filterNames(f)).toEqual(['Camera “Canon”', ...(name ? [name] : [])]);
      const pills = filterPills(f);
      expect(pills.map((p) => p.text)).toEqual(['Camera “Canon”', ...(name ? [name] : [])]);
      if (name) expect(pills[1]).toMatchObject({ clear: 'dates', clearTitle: 'Show all dates' });
    }
    // A period, trip or recent filter already names the dates: no second pill.
    const year = { since: at(2012, 1, 1), until: at(2013, 1, 1) };
    expect(filterPills({ ...none, period: 'y:2012', dates: year }).map((p) => p.text)).toEqual(['Showing only 2012']);
    expect(filterPills({ ...none, tripLabel: 'Alps', dates: year }).map((p) => p.text)).toEqual(['Trip “Alps”']);
    expect(filterPills({ ...none, recentDays: 30, dates: { since: 1, until: null } }).map((p) => p.text)).toEqual(['Last 30 days']);
  });
  it('has no name for found photos', () => {
    expect(filterNames({ ...none, backend: { ...NO_ACTIVE_FILTERS, find: true } })).toEqual([]);
  });
});

describe('the active filter set', () => {
  // A stored filter names every key; the cases give the ones they set.
  const noFilter: FilterSet['filter'] = {
    folder_id: null, kind: null, bounds: null, since: null, until: null, tag: null, person: null, camera: null,
    utag: null, label: null, recent_days: null, set_name: null,
  };
  const set = (id: number, filter: Partial<FilterSet['filter']>): FilterSet => ({
    id,
    name: `s${id}`,
    filter: { ...noFilter, ...filter },
  });
  const state: MatchState = {
    backend: { ...NO_ACTIVE_FILTERS, utag: 'tag:Beach' },
    recentDays: null,
    period: null,
    trip: null,
    since: null,
    until: null,
    folderId: null,
    kind: null,
    mapArea: false,
  };
  it('is the first set whose filter matches', () => {
    const sets = [set(1, { utag: 'tag:Beach', kind: 'photo' }), set(2, { utag: 'tag:Beach' }), set(3, { utag: 'tag:Beach' })];
    expect(activeFilterSet(sets, state)).toBe(2);
  });
  it('matches a recent-days set only while the same recent days are on', () => {
    const sets = [set(1, { recent_days: 30, since: 5 })];
    const b = { ...NO_ACTIVE_FILTERS };
    expect(activeFilterSet(sets, { ...state, backend: b, recentDays: 30, since: 999 })).toBe(1);
    expect(activeFilterSet(sets, { ...state, backend: b, recentDays: 7, since: 999 })).toBeNull();
  });
  it('is none while a missing, sync, found or map-area filter is on', () => {
    const sets = [set(1, { utag: 'tag:Beach' })];
    expect(activeFilterSet(sets, { ...state, mapArea: true })).toBeNull();
    expect(activeFilterSet(sets, { ...state, backend: { ...state.backend, missing: 'location' } })).toBeNull();
    expect(activeFilterSet(sets, { ...state, backend: { ...state.backend, find: true } })).toBeNull();
  });
  it('needs no period or trip for a set with dates', () => {
    const sets = [set(1, { utag: 'tag:Beach', since: 10, until: 20 })];
    expect(activeFilterSet(sets, { ...state, since: 10, until: 20 })).toBe(1);
    expect(activeFilterSet(sets, { ...state, since: 10, until: 20, period: 'y:2023' })).toBeNull();
  });
});

describe('small rules', () => {
  it('finds a free slideshow name without regard to case', () => {
    expect(freeSlideshowName('Summer', ['Summer', 'summer 2'])).toBe('Summer 3');
    expect(freeSlideshowName('Winter', ['Summer'])).toBe('Winter');
  });
  it('moves zero items after the others, keeping the active one', () => {
    const items = [
      { id: 1, n: 0 },
      { id: 2, n: 3 },
      { id: 3, n: 0 },
      { id: 4, n: 1 },
    ];
    expect(zerosLast(items, (x) => x.n, (x) => x.id === 3).map((x) => x.id)).toEqual([2, 3, 4, 1]);
  });
});

describe('trip destinations', () => {
  const s = (locality: string | null, days = 1) => ({ locality, days });
  it.each([
    [[s('Paris, Île-de-France, France'), s('Lyon, France')], 'Paris → Lyon'],
    [[s('Paris, France'), s('Rome, Italy'), s('Bern, Switzerland'), s('Vienna, Austria')], 'France, Italy, Switzerland +1 more'],
    // A's two stops add up to 2 days, a tie with C that A wins by coming first.
    [[s('A, X', 1), s('B, X', 5), s('C, X', 2), s('D, X', 3), s('A, X', 1)], 'A → B → D +1 more'],
    [[s(null), s('')], ''],
    [[s('Village')], 'Village'],
  ])('%j', (stops, want) => {
    expect(tripDestination(stops)).toBe(want);
  });
  it('names the eight stops with the most days, in stop order', () => {
    const stops = [1, 9, 2, 8, 3, 7, 4, 6, 5, 5].map((days) => ({ days }));
    expect(stopsToName(stops)).toEqual([1, 3, 4, 5, 6, 7, 8, 9]);
  });
});
