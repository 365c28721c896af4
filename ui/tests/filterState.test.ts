import { beforeEach, describe, expect, it, vi } from 'vitest';
import { initialQuery, type BrowseQuery } from '../src/api/query';

// The back end's filters, held as the real one holds them.
const backend = vi.hoisted(() => ({
  filters: { tag: null, person: null, camera: null, utag: null, missing: null, share: null, find: null } as Record<string, unknown>,
  sent: [] as string[],
  failing: new Set<string>(),
  searchFailure: '',
  // The left list's reads, each answered when the test says (see `answer`).
  reads: [] as { name: string; settle: (value: unknown, failure?: string) => void }[],
  trip: { start: '2019-07-04', end: '2019-07-06', since: 100, until: 300, nights: 2, days: 3, photos: 4, videos: 0, name: null },
}));

vi.mock('../src/api/browseFilters', async () => {
  const { CommandFailure } = await import('../src/api/call');
  const setter = (name: string, key: string) => async (value: unknown) => {
    backend.sent.push(`${name} ${JSON.stringify(value)}`);
    if (backend.failing.has(name)) throw new CommandFailure(`${name} failed`);
    backend.filters[key] = value;
  };
  return {
    NO_ACTIVE_FILTERS: { tag: null, person: null, camera: null, utag: null, missing: null, share: null, find: null },
    activeFilters: async () => ({ ...backend.filters }),
    setTagFilter: setter('set_tag_filter', 'tag'),
    setPersonFilter: setter('set_person_filter', 'person'),
    setCameraFilter: setter('set_camera_filter', 'camera'),
    setUserTagFilter: setter('set_user_tag_filter', 'utag'),
    setMissingFilter: setter('set_missing_filter', 'missing'),
    setShareFilter: setter('set_share_filter', 'share'),
    searchPhotos: async (text: string) => {
      backend.sent.push(`search_photos ${JSON.stringify(text)}`);
      if (backend.searchFailure !== '') throw new CommandFailure(backend.searchFailure);
      backend.filters.find = text === '' ? null : true;
      return 0;
    },
    facetCounts: async () => null,
    ...Object.fromEntries(
      ['userTags', 'listTags', 'listPeople', 'listFolderInfo', 'folderStates', 'locationCounts'].map((name) => [
        name,
        () =>
          new Promise((resolve, reject) =>
            backend.reads.push({ name, settle: (value, failure) => (failure ? reject(new CommandFailure(failure)) : resolve(value)) }),
          ),
      ]),
    ),
    listFilterSets: async () => [],
    listTrips: async (lat: number, lon: number, radiusKm: number, minNights: number) => {
      backend.sent.push(`list_trips ${JSON.stringify([lat, lon, radiusKm, minNights])}`);
      return minNights <= 2 ? [backend.trip] : [];
    },
  };
});

const { FilterState } = await import('../src/browse/filterState.svelte');
const { tripPrefs } = await import('../src/stores/tripPrefs.svelte');
const { applyChanges } = await import('../src/ask/settings');

/** A Browse listing that only records the queries it was asked for. */
function fakeBrowse(kind: 'photo' | 'video' | null = null) {
  let requested: BrowseQuery = initialQuery(kind);
  const requests: Array<Partial<BrowseQuery>> = [];
  return {
    requests,
    browse: {
      get view() {
        return { requested, applied: requested };
      },
      select: () => {},
      request: async (change: Partial<BrowseQuery>) => {
        requests.push(change);
        requested = { ...requested, ...change, maxId: null };
      },
      reload: async () => {},
    },
    requested: () => requested,
  };
}

const NOW = Date.UTC(2024, 5, 30, 12) / 1000;

function make(kind: 'photo' | 'video' | null = null) {
  const b = fakeBrowse(kind);
  const reports: string[] = [];
  // eslint-disable-next-line @typescript-eslint/no-explicit-any
  const filters = new FilterState(b.browse as any, { report: (t) => reports.push(t), now: () => NOW * 1000 });
  return { ...b, filters, reports };
}

beforeEach(() => {
  for (const k of Object.keys(backend.filters)) backend.filters[k] = null;
  backend.sent.length = 0;
  backend.failing.clear();
  backend.searchFailure = '';
  backend.reads.length = 0;
});

describe('the Browse filters', () => {
  it('a period replaces the recent filter, and the same period again shows all dates', async () => {
    const { filters, requested } = make();
    await filters.setRecent(true);
    expect(requested().since).toBe(NOW - 30 * 86400);
    await filters.setPeriod('m:2023-05');
    expect(filters.view.recent).toBe(false);
    expect(requested()).toMatchObject({ order: 'newest', since: Date.UTC(2023, 4, 1) / 1000, until: Date.UTC(2023, 5, 1) / 1000 });
    await filters.setPeriod('m:2023-05');
    expect(filters.view.period).toBeNull();
    expect(requested()).toMatchObject({ since: null, until: null });
  });

  it('a trip shows its items oldest first; off again, newest first', async () => {
    const { filters, requested } = make();
    const trip = { start: '1970-01-01', end: '1970-01-01', since: 100, until: 300, nights: 1, days: 2, photos: 1, videos: 0, name: null };
    await filters.setPeriod('y:2023');
    await filters.setTrip(trip);
    expect(filters.view.period).toBeNull();
    expect(requested()).toMatchObject({ order: 'oldest', since: 100, until: 300 });
    await filters.setTrip(trip);
    expect(filters.view.trip).toBeNull();
    expect(requested()).toMatchObject({ order: 'newest', since: null, until: null });
  });

  it('a back-end filter mirrors active_filters and sets search; the missing filter drops the map area', async () => {
    const { filters, requested } = make();
    await filters.setMapArea(true, { south: 1, west: 2, north: 3, east: 4 });
    expect(requested().bounds).not.toBeNull();
    await filters.setBackend('missing', 'location');
    expect(filters.view.backend.missing).toBe('location');
    expect(filters.view.mapArea).toBe(false);
    expect(requested()).toMatchObject({ search: true, bounds: null });
    await filters.toggleBackend('missing', 'location');
    expect(requested().search).toBe(false);
  });

  it('a refused filter is reported and changes nothing', async () => {
    const { filters, requests, reports } = make();
    backend.failing.add('set_camera_filter');
    await filters.setBackend('camera', 'vendor:Canon');
    expect(reports).toEqual(['set_camera_filter failed']);
    expect(requests).toEqual([]);
  });

  it.each([
    ['The search model is not ready yet.', 'The search model is not ready yet. Searching by what the pictures show needs the search model: Settings › Picture analysis shows what is missing and where its files go.'],
    ['The search failed.', 'The search failed.'],
  ])('a refused search (%s) is reported, with what to do when the model is not ready, and changes nothing', async (sentence, reported) => {
    const { filters, requests, reports } = make();
    backend.searchFailure = sentence;
    await filters.searchText('red car');
    expect(reports).toEqual([reported]);
    expect(filters.view.foundLabel).toBeNull();
    expect(requests).toEqual([]);
  });

  it('Clear all sends every clearing command even when one fails, then resets the view', async () => {
    const { filters, requested, reports } = make('video');
    await filters.setBackend('tag', 'beach');
    await filters.setFolder(3);
    backend.failing.add('set_person_filter');
    backend.sent.length = 0;
    await filters.clearAll();
    expect(backend.sent.sort()).toEqual(
      [
        'search_photos ""',
        'set_camera_filter null',
        'set_missing_filter null',
        'set_person_filter null',
        'set_share_filter null',
        'set_tag_filter null',
        'set_user_tag_filter null',
      ].sort(),
    );
    expect(reports).toEqual(['set_person_filter failed']);
    expect(requested()).toMatchObject({ order: 'newest', search: false, folderId: null, kind: null, since: null, until: null, bounds: null });
  });

  it('a set saved over the last 30 days still shows the last 30 days when applied, and is active then', async () => {
    const { filters, requested } = make();
    const filter = {
      folder_id: null, kind: 'photo' as const, bounds: null, since: 5, until: null, tag: null, person: null, camera: null,
      utag: 'tag:Beach', label: null, recent_days: 30, set_name: null,
    };
    const set = { id: 7, name: 'Recent beach', filter };
    await filters.setBackend('missing', 'location');
    await filters.applySet(set);
    expect(backend.filters).toMatchObject({ utag: 'tag:Beach', missing: null });
    expect(requested()).toMatchObject({ since: NOW - 30 * 86400, until: null, kind: 'photo', bounds: null, search: true });
    filters['patch']({ sets: [set] });
    expect(filters.activeSet()).toBe(7);
    filters.setRecentDays(7);
    expect(filters.activeSet()).toBeNull();
  });
});

describe('the trip settings reach Browse without a reload', () => {
  const routines = { viewerMode: () => 'window' as const, viewer: () => {}, analysisOptions: () => ({ tags: true, faces: true }), analysis: async () => {} };
  const until = async (check: () => boolean) => {
    for (let i = 0; i < 100 && !check(); i++) await new Promise((r) => setTimeout(r, 5));
    expect(check()).toBe(true);
  };

  it('confirming home lists the trips, and a proposal applied from Ask reads them again', async () => {
    tripPrefs.replace({ home: null, confirmed: false, radiusKm: 50, minNights: 1, stopKm: 25 });
    const { filters } = make();
    expect(filters.view.trips).toEqual([]);
    // The Trips page confirms home.
    tripPrefs.replace({ home: { lat: 52.37, lon: 4.9 }, confirmed: true, radiusKm: 50, minNights: 1, stopKm: 25 });
    await until(() => filters.view.trips.length === 1);
    expect(backend.sent.at(-1)).toBe('list_trips [52.37,4.9,50,1]');
    await filters.setTrip(filters.view.trips[0]);
    // Ask applies "trips need at least 3 nights": the chosen trip is let go and the list read again.
    await applyChanges([{ entry: { key: 'trip_min_nights' } as never, from: 1, to: 3 }], routines);
    await until(() => filters.view.trips.length === 0);
    expect(backend.sent.at(-1)).toBe('list_trips [52.37,4.9,50,3]');
    expect(filters.view.trip).toBeNull();
    expect(filters.view.tripSettings.minNights).toBe(3);
    filters.dispose();
  });
});

describe('a reload of the page', () => {
  it.each([
    ['the Ask "Found" filter', { find: true }, true],
    ['a person', { person: 3 }, true],
    ['nothing', {}, false],
  ])('with %s held by the back end, the listing searches as the pills say', async (_what, held, search) => {
    Object.assign(backend.filters, held);
    const { filters, requested, requests } = make();
    await filters.followHeldFilters();
    expect(requested().search).toBe(search);
    expect(requests.length).toBe(search ? 1 : 0);
    filters.dispose();
  });
});

describe("the left list's reads", () => {
  type View = InstanceType<typeof FilterState>['view'];
  // Each reader, the command it reads through, two answers, and what the view then holds.
  const readers = [
    { read: 'readUserTags', command: 'userTags', answers: [[{ tag: 'old', count: 1 }], [{ tag: 'new', count: 2 }]], shown: (v: View) => v.userTags },
    { read: 'readAutoTags', command: 'listTags', answers: [[{ tag: 'old', count: 1 }], [{ tag: 'new', count: 2 }]], shown: (v: View) => v.autoTags },
    { read: 'readPeople', command: 'listPeople', answers: [[{ id: 1, name: 'Old' }], [{ id: 2, name: 'New' }]], shown: (v: View) => v.people },
    { read: 'readFolders', command: 'listFolderInfo', answers: [[{ id: 1, path: '/old' }], [{ id: 2, path: '/new' }]], shown: (v: View) => v.folders },
    {
      read: 'readFolderStates',
      command: 'folderStates',
      answers: [[{ id: 1, state: 'old' }], [{ id: 1, state: 'new' }]],
      shown: (v: View) => [...v.folderStates.entries()].map(([id, state]: [number, string]) => ({ id, state })),
    },
    {
      read: 'readLocationCounts',
      command: 'locationCounts',
      answers: [{ without: 1, undated: 1 }, { without: 2, undated: 2 }],
      shown: (v: View) => ({ without: v.withoutLocation, undated: v.undated }),
    },
  ] as const;
  const settle = (command: string, index: number, value: unknown, failure?: string) => {
    const reads = backend.reads.filter((r) => r.name === command);
    reads[index].settle(value, failure);
  };

  it.each(readers)('$read keeps the newer answer when the older one comes after it', async ({ read, command, answers, shown }) => {
    const { filters } = make();
    // eslint-disable-next-line @typescript-eslint/no-explicit-any
    const reader = (filters as any)[read].bind(filters) as () => Promise<void>;
    const older = reader();
    const newer = reader();
    settle(command, 1, answers[1]);
    await newer;
    settle(command, 0, answers[0]);
    await older;
    expect(shown(filters.view)).toEqual(answers[1]);
  });

  it.each(readers)('$read keeps the list as it was and logs a failure by name', async ({ read, command, answers, shown }) => {
    const { filters } = make();
    // eslint-disable-next-line @typescript-eslint/no-explicit-any
    const reader = (filters as any)[read].bind(filters) as () => Promise<void>;
    const first = reader();
    settle(command, 0, answers[0]);
    await first;
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    try {
      const failing = reader();
      settle(command, 1, null, 'the library is busy');
      await failing;
      expect(shown(filters.view)).toEqual(answers[0]);
      expect(logged.mock.calls.map((c) => String(c[0]))).toEqual([expect.stringMatching(/^Reading the .+: the library is busy$/)]);
    } finally {
      logged.mockRestore();
    }
  });
});
