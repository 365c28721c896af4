// The Browse filters: the back-end filters mirrored from `active_filters`, the view filters kept
// in the requested query, the lists of the left pane and their counts, and the filter sets.
import { failureText } from '../api/call';
import * as f from '../api/browseFilters';
import type { ActiveFilters, FacetCounts, FilterSet, NamedPerson, TagCount, Trip, UserTagCount } from '../api/browseFilters';
import type { Bounds, DayGroup, FolderInfo, MediaKind } from '../api/records';
import { sameView, type BrowseQuery } from '../api/query';
import { shortFolderLabel } from '../format/format';
import { normRecentDays } from './browsePrefs';
import { normTrips, tripPrefs, type Trips } from '../stores/tripPrefs.svelte';
import { pref, writePref } from '../stores/prefs.svelte';
import { logFailure, reporting } from '../stores/inFlight.svelte';
import { RequestTicket } from '../stores/ticket';
import { DAY_SECONDS, activeFilterSet, filterNames, periodOf, stopsToName, tripDestination, tripFullLabel, type FiltersInForce } from './filters';
import { languageList } from '../api/media';
import type { BrowseState } from './browseState.svelte';

export type BackendFilter = 'tag' | 'person' | 'camera' | 'utag' | 'missing' | 'share';

export interface FilterView {
  backend: ActiveFilters;
  foundLabel: string | null;
  period: string | null;
  trip: Trip | null;
  recent: boolean;
  mapArea: boolean;
  recentDays: number;
  facets: FacetCounts | null;
  userTags: UserTagCount[];
  autoTags: TagCount[];
  people: NamedPerson[];
  folders: FolderInfo[];
  folderStates: Map<number, string>;
  trips: Trip[];
  /** Remembered destinations by the trip's `since`; empty when none was found. */
  destinations: Map<number, string>;
  tripSettings: Trips;
  withoutLocation: number;
  undated: number;
  masterFolder: string | null;
  syncSubfolder: string | null;
  copyRunning: boolean;
  /** The sync state has been read once. */
  syncRead: boolean;
  unsynced: number;
  privateCount: number;
  sets: FilterSet[];
  /** The day groups without the date filter, for the When tree while a period or recent is chosen. */
  whenGroups: DayGroup[] | null;
  /** Raised by every filter change; the map fits and re-reads its points after it. */
  change: { n: number; kind: 'backend' | 'view' };
}

export interface FilterHooks {
  report(text: string): void;
  /** The day groups of a query, for the When tree. */
  listDayGroups?(q: BrowseQuery): Promise<DayGroup[]>;
  now?(): number;
}

const SEARCH_MODEL_NOT_READY = 'The search model is not ready yet.';

export class FilterState {
  // Replaced whole by each change, never changed in place, as the Browse listing's view is.
  #view: FilterView;
  private facetTicket = new RequestTicket();
  private facetTimer: ReturnType<typeof setTimeout> | undefined;
  private whenTicket = new RequestTicket();

  constructor(
    private browse: BrowseState,
    private hooks: FilterHooks,
  ) {
    this.#view = $state.raw({
      backend: { ...f.NO_ACTIVE_FILTERS },
      foundLabel: null,
      period: null,
      trip: null,
      recent: false,
      mapArea: false,
      recentDays: pref('recentDays', normRecentDays),
      facets: null,
      userTags: [],
      autoTags: [],
      people: [],
      folders: [],
      folderStates: new Map(),
      trips: [],
      destinations: new Map(),
      tripSettings: pref('trips', normTrips),
      withoutLocation: 0,
      undated: 0,
      masterFolder: null,
      syncSubfolder: null,
      copyRunning: false,
      syncRead: false,
      unsynced: 0,
      privateCount: 0,
      sets: [],
      whenGroups: null,
      change: { n: 0, kind: 'view' },
    });
    // The Trips page and the assistant replace the trip settings whole; Browse follows at once.
    this.stopTripWatch = tripPrefs.follow((next) => void this.tripSettingsChanged(next));
  }

  private stopTripWatch: () => void;

  /** New trip settings: the routes fetched and any chosen trip are forgotten, and the trips read again. */
  async tripSettingsChanged(next: Trips): Promise<void> {
    this.destinationPass++;
    this.patch({ tripSettings: next, destinations: new Map() });
    if (this.view.trip) await this.setTrip(null);
    await this.readTrips();
  }

  get view(): FilterView {
    return this.#view;
  }
  private patch(p: Partial<FilterView>): void {
    this.#view = { ...this.#view, ...p };
  }
  private nowSeconds(): number {
    return Math.floor((this.hooks.now ? this.hooks.now() : Date.now()) / 1000);
  }

  private anyBackend(b: ActiveFilters): boolean {
    return !!(b.tag || b.person != null || b.camera || b.utag || b.missing || b.share || b.find);
  }

  async readActive(): Promise<ActiveFilters> {
    const b = { ...f.NO_ACTIVE_FILTERS, ...(await f.activeFilters()) };
    // A text search keeps its words in the back end, so a page opened or reloaded after it names
    // it as the page that ran it does; a find's label is known only to the page that asked.
    this.patch({ backend: b, foundLabel: b.find_text ?? (b.find ? this.view.foundLabel : null) });
    return b;
  }

  // ---- Back-end filters ----

  private send(which: BackendFilter, value: string | number | null): Promise<void> {
    switch (which) {
      case 'tag':
        return f.setTagFilter(value as string | null);
      case 'person':
        return f.setPersonFilter(value as number | null);
      case 'camera':
        return f.setCameraFilter(value as string | null);
      case 'utag':
        return f.setUserTagFilter(value as string | null);
      case 'missing':
        return f.setMissingFilter(value as f.MissingFilterKind | null);
      case 'share':
        return f.setShareFilter(value as f.ShareFilterKind | null);
    }
  }

  /** Runs `work`; its failure's sentence goes to the notices. True when it finished. */
  private reported(work: () => Promise<unknown>): Promise<boolean> {
    return reporting((text) => this.hooks.report(text), work);
  }

  async setBackend(which: BackendFilter, value: string | number | null): Promise<void> {
    if (!(await this.reported(() => this.send(which, value)))) return;
    await this.afterBackend(which === 'missing' && value !== null);
  }

  /** Toggles a back-end filter: the same value again turns it off. */
  toggleBackend(which: BackendFilter, value: string | number): Promise<void> {
    return this.setBackend(which, this.view.backend[which] === value ? null : value);
  }

  /** Words typed in the search box: the photos the text search finds become the found filter. Answers whether the search ran. */
  async searchText(text: string): Promise<boolean> {
    const words = text.trim();
    if (words === '') {
      await this.clearFound();
      return true;
    }
    // The back end's sentence says only that the model is not ready; the user learns what to do.
    const report = (text: string) =>
      this.hooks.report(
        text === SEARCH_MODEL_NOT_READY
          ? `${text} Searching by what the pictures show needs the search model: Settings › Picture analysis shows what is missing and where its files go.`
          : text,
      );
    if (!(await reporting(report, () => f.searchPhotos(words)))) return false;
    this.patch({ foundLabel: words });
    await this.afterBackend(false);
    return true;
  }

  /** What a find left in the found filter, shown under the Found chip with `label`. */
  async showFound(label: string): Promise<void> {
    this.patch({ foundLabel: label });
    await this.afterBackend(false);
  }

  async clearFound(): Promise<void> {
    if (!(await this.reported(() => f.searchPhotos('')))) return;
    this.patch({ foundLabel: null });
    await this.afterBackend(false);
  }

  private async afterBackend(missingOn: boolean): Promise<void> {
    let b = this.view.backend;
    if (!(await this.reported(async () => (b = await this.readActive())))) return;
    const change: Partial<BrowseQuery> = { search: this.anyBackend(b) };
    if (missingOn) {
      this.patch({ mapArea: false });
      change.bounds = null;
    }
    this.browse.select(null);
    await this.browse.request(change);
    this.afterChange('backend');
  }

  private afterChange(kind: 'backend' | 'view'): void {
    this.patch({ change: { n: this.view.change.n + 1, kind } });
    this.scheduleFacets();
    void this.readWhenGroups();
  }

  // ---- View filters ----

  private async view_(change: Partial<BrowseQuery>, p: Partial<FilterView> = {}): Promise<void> {
    this.patch(p);
    this.browse.select(null);
    await this.browse.request(change);
    this.afterChange('view');
  }

  setRecent(on: boolean): Promise<void> {
    const v = this.view;
    if (on === v.recent && v.period === null && v.trip === null) return Promise.resolve();
    return this.view_(
      { order: 'newest', since: on ? this.nowSeconds() - v.recentDays * DAY_SECONDS : null, until: null },
      { recent: on, period: null, trip: null },
    );
  }

  /** A toggle: the same key again shows all dates; a key that is no period does nothing. */
  setPeriod(key: string | null): Promise<void> {
    const v = this.view;
    const next = key === v.period ? null : key;
    const p = periodOf(next);
    if (next !== null && !p) return Promise.resolve();
    if (next === null && v.period === null) return Promise.resolve();
    return this.view_({ order: 'newest', since: p?.since ?? null, until: p?.until ?? null }, { period: next, trip: null, recent: false });
  }

  /** Shows all dates again after a filter set's dates (no period, trip or recent filter in force). */
  clearDates(): Promise<void> {
    const q = this.browse.view.requested;
    if (q.since === null && q.until === null) return Promise.resolve();
    return this.view_({ order: 'newest', since: null, until: null }, { period: null, trip: null, recent: false });
  }

  setKind(kind: MediaKind | null): Promise<void> {
    if (this.browse.view.requested.kind === kind) return Promise.resolve();
    writePref('kind', kind);
    return this.view_({ kind });
  }

  setFolder(id: number | null): Promise<void> {
    if (this.browse.view.requested.folderId === id) return Promise.resolve();
    return this.view_({ folderId: id });
  }

  /** A toggle: the chosen trip again (or null) turns the trip off. */
  setTrip(t: Trip | null): Promise<void> {
    const v = this.view;
    if (t === null || (v.trip && v.trip.since === t.since)) {
      if (!v.trip) return Promise.resolve();
      return this.view_({ order: 'newest', since: null, until: null }, { trip: null });
    }
    return this.view_({ order: 'oldest', since: t.since, until: t.until }, { period: null, recent: false, trip: t });
  }

  setMapArea(on: boolean, bounds: Bounds | null): Promise<void> {
    if (on === this.view.mapArea) return Promise.resolve();
    this.patch({ mapArea: on });
    this.browse.select(null);
    return this.browse.request({ bounds: on ? bounds : null }).then(() => this.scheduleFacets());
  }

  /** Clears every filter; an error is reported and the rest goes on. */
  async clearAll(): Promise<void> {
    const calls = [
      f.setTagFilter(null),
      f.setPersonFilter(null),
      f.setCameraFilter(null),
      f.setMissingFilter(null),
      f.setShareFilter(null),
      f.setUserTagFilter(null),
      f.searchPhotos(''),
    ];
    for (const r of await Promise.allSettled(calls)) if (r.status === 'rejected') this.hooks.report(failureText(r.reason));
    let b = this.view.backend;
    await this.reported(async () => (b = await this.readActive()));
    writePref('kind', null);
    await this.view_(
      { order: 'newest', search: this.anyBackend(b), since: null, until: null, folderId: null, kind: null, bounds: null },
      { period: null, trip: null, recent: false, mapArea: false, foundLabel: null },
    );
  }

  async applySet(set: FilterSet): Promise<void> {
    const s = set.filter ?? {};
    const cleared = await this.reported(() =>
      Promise.all([
        f.setTagFilter(s.tag ?? null),
        f.setPersonFilter(s.person ?? null),
        f.setCameraFilter(s.camera ?? null),
        f.setUserTagFilter(s.utag ?? null),
        f.setMissingFilter(null),
        f.setShareFilter(null),
        f.searchPhotos(''),
      ]),
    );
    if (!cleared) return;
    let b = this.view.backend;
    await this.reported(async () => (b = await this.readActive()));
    const days = s.recent_days ?? null;
    const kind = s.kind ?? null;
    writePref('kind', kind);
    await this.view_(
      {
        order: 'newest',
        search: this.anyBackend(b),
        since: days !== null ? this.nowSeconds() - days * DAY_SECONDS : (s.since ?? null),
        until: s.until ?? null,
        folderId: s.folder_id ?? null,
        kind,
        bounds: null,
      },
      { period: null, trip: null, mapArea: false, recent: days !== null, foundLabel: null },
    );
  }

  /** The recent days changed in Settings: a recent filter follows. */
  setRecentDays(days: number): void {
    this.patch({ recentDays: days });
    if (this.view.recent) void this.view_({ since: this.nowSeconds() - days * DAY_SECONDS });
  }

  // ---- Names and the active set ----

  inForce(): FiltersInForce {
    const v = this.view;
    const q = this.browse.view.requested;
    const person = v.backend.person != null ? v.people.find((p) => p.id === v.backend.person) : undefined;
    return {
      backend: v.backend,
      personName: person ? (person.name ?? 'Unnamed person') : null,
      folderName: q.folderId !== null ? this.folderName(q.folderId) : null,
      tripLabel: v.trip ? tripFullLabel(v.trip) : null,
      period: v.period,
      recentDays: v.recent ? v.recentDays : null,
      kind: q.kind,
      mapArea: v.mapArea,
      foundLabel: v.foundLabel,
      dates: { since: q.since, until: q.until },
    };
  }

  folderName(id: number): string {
    const folders = this.view.folders;
    const folder = folders.find((x) => x.id === id);
    if (!folder) return 'Pending import';
    return shortFolderLabel(folder.path, folders.map((x) => x.path));
  }

  names(): string[] {
    return filterNames(this.inForce());
  }

  activeSet(): number | null {
    const v = this.view;
    const q = this.browse.view.requested;
    return activeFilterSet(v.sets, {
      backend: v.backend,
      recentDays: v.recent ? v.recentDays : null,
      period: v.period,
      trip: v.trip ? v.trip.since : null,
      since: q.since,
      until: q.until,
      folderId: q.folderId,
      kind: q.kind,
      mapArea: v.mapArea,
    });
  }

  // ---- Reading the lists ----

  scheduleFacets(): void {
    clearTimeout(this.facetTimer);
    this.facetTimer = setTimeout(() => void this.readFacets(), 120);
  }

  private async readFacets(): Promise<void> {
    const ticket = this.facetTicket.next();
    const q = this.browse.view.requested;
    const v = this.view;
    // The counts of the listing on screen: up to the newest item it was read with, so the left list
    // and the header count the same items while a scan adds more.
    const applied = this.browse.view.applied;
    const maxId = sameView(applied, q) ? (applied.maxId ?? null) : null;
    try {
      const facets = await f.facetCounts({
        folderId: q.folderId,
        kind: q.kind,
        bounds: q.bounds,
        maxId,
        since: q.since,
        until: q.until,
        tag: v.backend.tag,
        person: v.backend.person,
        camera: v.backend.camera,
        utag: v.backend.utag,
        missing: v.backend.missing,
        share: v.backend.share,
        tripDates: v.trip !== null,
        tripWindows: v.trips.map((t) => [t.since, t.until]),
        recentSince: this.nowSeconds() - v.recentDays * DAY_SECONDS,
      });
      if (this.facetTicket.isCurrent(ticket)) this.patch({ facets });
    } catch {
      // The previous counts stay.
    }
  }

  /** The When tree shows the other periods while one is chosen: its groups are read without dates. */
  async readWhenGroups(): Promise<void> {
    const ticket = this.whenTicket.next();
    const v = this.view;
    if ((v.period === null && !v.recent) || !this.hooks.listDayGroups) {
      this.patch({ whenGroups: null });
      return;
    }
    try {
      const q = { ...this.browse.view.requested, since: null, until: null, maxId: null };
      const groups = await this.hooks.listDayGroups(q);
      if (this.whenTicket.isCurrent(ticket)) this.patch({ whenGroups: groups });
    } catch {
      // Keeps the last tree.
    }
  }

  // Every list of the left list is read again through `reread`: a newer read of the same list wins
  // (an answer that comes after a newer one's is dropped), and a failure keeps the list as it was
  // and goes to the log, named, as does a failure of what the answer then sets off.
  private readonly listTickets = new Map<string, RequestTicket>();
  private async reread<T>(what: string, read: () => Promise<T>, apply: (value: T) => void | Promise<void>): Promise<void> {
    let tickets = this.listTickets.get(what);
    if (!tickets) this.listTickets.set(what, (tickets = new RequestTicket()));
    const ticket = tickets.next();
    try {
      const value = await read();
      if (tickets.isCurrent(ticket)) await apply(value);
    } catch (e) {
      logFailure(`Reading ${what}`)(e);
    }
  }

  readUserTags(): Promise<void> {
    return this.reread('the user tags', f.userTags, (userTags) => this.patch({ userTags }));
  }
  readAutoTags(): Promise<void> {
    return this.reread('the auto tags', f.listTags, (autoTags) => this.patch({ autoTags }));
  }
  readPeople(): Promise<void> {
    return this.reread('the people', f.listPeople, async (people) => {
      this.patch({ people });
      // A person who is gone (merged, removed) filters nothing any more.
      const person = this.view.backend.person;
      if (person != null && !people.some((p) => p.id === person)) await this.setBackend('person', null);
    });
  }
  readFolders(): Promise<void> {
    return this.reread('the folders', f.listFolderInfo, (folders) => this.patch({ folders }));
  }
  readFolderStates(): Promise<void> {
    return this.reread('the folder states', f.folderStates, (states) =>
      this.patch({ folderStates: new Map(states.map((s) => [s.id, s.state])) }),
    );
  }
  readLocationCounts(): Promise<void> {
    return this.reread('the location counts', f.locationCounts, (c) => this.patch({ withoutLocation: c.without, undated: c.undated }));
  }
  readSync(): Promise<void> {
    return this.reread(
      'the sync folder',
      async () => {
        const folder = await f.getMasterFolder();
        if (!folder) return null;
        const [counts, subfolder, status] = await Promise.all([f.shareCounts(), f.getSyncSubfolder(), f.masterCopyStatus()]);
        return { folder, counts, subfolder, status };
      },
      async (sync) => {
        if (!sync) {
          this.patch({ masterFolder: null, unsynced: 0, privateCount: 0, syncRead: true });
          if (this.view.backend.share) await this.setBackend('share', null);
          return;
        }
        this.patch({
          masterFolder: sync.folder,
          syncSubfolder: sync.subfolder,
          copyRunning: !!sync.status?.running,
          unsynced: sync.counts.unsynced,
          privateCount: sync.counts.private,
          syncRead: true,
        });
      },
    );
  }
  readSets(): Promise<void> {
    return this.reread('the filter sets', f.listFilterSets, (sets) => this.patch({ sets }));
  }
  readTrips(): Promise<void> {
    const s = this.view.tripSettings;
    const home = s.confirmed ? s.home : null;
    return this.reread(
      'the trips',
      async () => (home ? f.listTrips(home.lat, home.lon, s.radiusKm, s.minNights) : []),
      (trips) => {
        if (JSON.stringify(trips) === JSON.stringify(this.view.trips)) return;
        this.patch(home ? { trips, destinations: new Map() } : { trips });
        if (home) this.scheduleFacets();
      },
    );
  }

  private destinationPass = 0;

  /** Finds the destinations of the trips shown that have none yet; a newer pass stops this one. */
  async readDestinations(trips: readonly Trip[]): Promise<void> {
    const pass = ++this.destinationPass;
    const s = this.view.tripSettings;
    if (!s.home) return;
    const lang = typeof navigator === 'undefined' ? 'en' : languageList();
    for (const t of trips) {
      if (pass !== this.destinationPass) return;
      if (this.view.destinations.has(t.since)) continue;
      let destination = '';
      try {
        const route = await f.tripRoute({ since: t.since, until: t.until, homeLat: s.home.lat, homeLon: s.home.lon, radiusKm: s.radiusKm, stopKm: s.stopKm });
        const named = stopsToName(route.stops);
        let places;
        try {
          places = await Promise.all(named.map((i) => f.placeFor(route.stops[i].lat, route.stops[i].lon, lang, true)));
        } catch {
          continue; // tried again on a later pass
        }
        destination = tripDestination(named.map((i, k) => ({ locality: places[k]?.locality ?? null, days: route.stops[i].days })));
      } catch {
        // A trip whose route fails is remembered without a destination.
      }
      if (pass !== this.destinationPass) return;
      this.patch({ destinations: new Map(this.view.destinations).set(t.since, destination) });
    }
  }

  async renameTrip(t: Trip, name: string): Promise<void> {
    await this.reported(() => f.renameTrip(t.since, t.until, name));
    await this.readTrips();
  }

  /** A tag was given or taken off somewhere: re-read the tags, and the listing when it filters by it. */
  async tagsChanged(tag: string): Promise<void> {
    await this.readUserTags();
    const before = this.view.backend.utag;
    if (!before) return;
    try {
      const b = await this.readActive();
      const dropped = b.utag !== before;
      const names = before === 'picked' || before.slice(4).toLowerCase() === tag.toLowerCase();
      if (dropped || names) {
        if (dropped) await this.browse.request({ search: this.anyBackend(b) });
        else await this.browse.reload(false);
        this.scheduleFacets();
      }
    } catch {
      /* kept */
    }
  }

  /**
   * The back end keeps its filters across a reload of the page; the listing must then search as
   * they say, or the pills would show a filter whose items the grid does not.
   */
  async followHeldFilters(): Promise<void> {
    const b = await this.readActive();
    const search = this.anyBackend(b);
    if (this.browse.view.requested.search !== search) {
      await this.browse.request({ search });
      this.afterChange('backend');
    }
  }

  readAll(): void {
    void this.followHeldFilters().catch(logFailure('Reading the filters in force'));
    void this.readUserTags();
    void this.readAutoTags();
    void this.readPeople();
    void this.readFolders();
    void this.readFolderStates();
    void this.readLocationCounts();
    void this.readSync();
    void this.readSets();
    void this.readTrips();
    this.scheduleFacets();
  }

  dispose(): void {
    clearTimeout(this.facetTimer);
    this.stopTripWatch();
  }
}
