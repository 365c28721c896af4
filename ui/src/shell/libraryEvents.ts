// What the main window does with the back end's news of the library: a scan's progress and end,
// the analysis, duplicate and people states, its notices, and the pop-out viewer's messages.
import type { EventHandler, EventName, PayloadOf } from '../api/events';
import type { ActivitySnapshot, AnalysisStatus, PeopleStatus } from '../api/records';
import type { BrowseState } from '../browse/browseState.svelte';
import type { FilterState } from '../browse/filterState.svelte';
import type { Notice } from '../stores/notices.svelte';
import type { PopoutLink } from '../viewer/popoutLink';
import type { LibraryRefresh } from './libraryRefresh';
import type { PauseSwitch } from './pauseSwitch.svelte';
import type { ViewerSlot } from './viewerSlot.svelte';

/** Listens to one event, as `onEvent` does; the window keeps the routine that stops it. */
export type Listen = <N extends EventName>(name: N, handler: EventHandler<PayloadOf<N>>) => void;

export interface LibraryWindow {
  browse: Pick<BrowseState, 'view' | 'setScanning' | 'quietRefresh' | 'readPicks' | 'select' | 'showItem'>;
  filters: Pick<FilterState, 'readAutoTags' | 'readPeople' | 'readUserTags' | 'readFolders' | 'readLocationCounts' | 'readTrips' | 'scheduleFacets' | 'clearAll'>;
  pause: Pick<PauseSwitch, 'scanProgress' | 'scanDone'>;
  refresh: Pick<LibraryRefresh, 'analysisStatus' | 'duplicateStatus' | 'peopleStatus'>;
  viewer: Pick<ViewerSlot, 'reloadWhenClosed'>;
  popout: Pick<PopoutLink, 'ready' | 'closed' | 'moved'>;
  notices: { show(notice: Notice): void; clear(key: string): void };
  report(text: string): void;
  activity(snapshot: ActivitySnapshot): void;
  analysis(status: AnalysisStatus): void;
  people(status: PeopleStatus): void;
  /** A scan ran or ended: the first run's welcome pages give way to it. */
  scanNews(): void;
  /** The Browse tab to the front, in a window of its own focus, for an item to be shown. */
  showBrowse(): void;
}

export function listenToLibrary(listen: Listen, w: LibraryWindow): void {
  const { browse, filters } = w;
  listen('activity', (s) => w.activity(s));
  listen('notice', (n) => w.notices.show({ key: n.key, kind: n.kind, text: n.text }));
  listen('notice-clear', (n) => w.notices.clear(n.key));
  listen('analysis-status', (s) => {
    w.analysis(s);
    w.refresh.analysisStatus();
  });
  listen('duplicate-status', (s) => w.refresh.duplicateStatus(s));
  listen('people-status', (s) => {
    w.people(s);
    w.refresh.peopleStatus();
  });
  listen('scan-progress', () => {
    w.scanNews();
    w.pause.scanProgress();
    browse.setScanning(true);
    void browse.quietRefresh();
  });
  listen('analysis-latest', () => void browse.quietRefresh());
  listen('scan-done', () => {
    w.scanNews();
    w.pause.scanDone();
    browse.setScanning(false);
    void filters.readAutoTags();
    void filters.readPeople();
    void filters.readUserTags();
    void filters.readFolders();
    void filters.readLocationCounts();
    void filters.readTrips();
    filters.scheduleFacets();
    w.viewer.reloadWhenClosed();
  });
  listen('scan-error', (e) => w.report(e.message));
  listen('frame-saved', () => w.viewer.reloadWhenClosed());
  listen('show-frame', (p) => {
    w.showBrowse();
    if (typeof p?.id === 'number') void browse.showItem(p.id, () => filters.clearAll());
  });
  listen('viewer-ready', () => w.popout.ready());
  listen('viewer-closed', () => w.popout.closed());
  listen('viewer-picked', () => void browse.readPicks());
  listen('viewer-moved', (p) => {
    const v = browse.view;
    const index = w.popout.moved(p, v.total, v.applied);
    if (index !== null) browse.select(index);
  });
}
