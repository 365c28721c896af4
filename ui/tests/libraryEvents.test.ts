import { describe, expect, it } from 'vitest';
import { listenToLibrary, type LibraryWindow } from '../src/shell/libraryEvents';
import { afterScanNews, type FirstRunState } from '../src/shell/firstRun';

/** A main window whose every part writes what it was asked to do into one log. */
function window_(moved: number | null = null) {
  const log: string[] = [];
  const handlers = new Map<string, (payload: unknown) => void>();
  const note = (what: string) => () => void log.push(what);
  const w: LibraryWindow = {
    browse: {
      view: { total: 9, applied: { kind: null } } as unknown as LibraryWindow['browse']['view'],
      setScanning: (on) => void log.push(`scanning ${on}`),
      quietRefresh: async () => (log.push('merge'), true),
      readPicks: async () => void log.push('picks'),
      select: (i) => void log.push(`select ${i}`),
      showItem: async (id, clear) => {
        log.push(`show ${id}`);
        await clear();
      },
    },
    filters: {
      readAutoTags: async () => void log.push('auto'),
      readPeople: async () => void log.push('people'),
      readUserTags: async () => void log.push('tags'),
      readFolders: async () => void log.push('folders'),
      readLocationCounts: async () => void log.push('locations'),
      readTrips: async () => void log.push('trips'),
      scheduleFacets: note('facets'),
      clearAll: async () => void log.push('clear filters'),
    },
    pause: { scanProgress: note('pause: progress'), scanDone: note('pause: done') },
    refresh: { analysisStatus: note('refresh: analysis'), duplicateStatus: (s) => void log.push(`refresh: hidden ${s.hidden}`), peopleStatus: note('refresh: people') },
    viewer: { reloadWhenClosed: note('viewer reload') },
    popout: {
      ready: note('popout ready'),
      closed: note('popout closed'),
      moved: (p, total) => (log.push(`popout moved ${JSON.stringify(p)} of ${total}`), moved),
    },
    notices: { show: (n) => void log.push(`notice ${n.key}: ${n.text}`), clear: (key) => void log.push(`notice gone ${key}`) },
    report: (text) => void log.push(`report ${text}`),
    activity: note('activity'),
    analysis: note('analysis'),
    people: note('people status'),
    scanNews: note('scan news'),
    showBrowse: note('browse'),
  };
  listenToLibrary((name: string, handler: (payload: never) => void) => handlers.set(name, handler as (payload: unknown) => void), w);
  const emit = async (name: string, payload: unknown = null) => {
    log.length = 0;
    handlers.get(name)?.(payload);
    await Promise.resolve();
    return [...log];
  };
  return { emit, handlers };
}

describe('the back end’s news of the library', () => {
  it.each([
    ['scan-progress', null, ['scan news', 'pause: progress', 'scanning true', 'merge']],
    ['scan-done', null, ['scan news', 'pause: done', 'scanning false', 'auto', 'people', 'tags', 'folders', 'locations', 'trips', 'facets', 'viewer reload']],
    ['analysis-status', { done: 1, total: 2 }, ['analysis', 'refresh: analysis']],
    ['people-status', { done: 1, total: 2 }, ['people status', 'refresh: people']],
    ['duplicate-status', { hidden: 4 }, ['refresh: hidden 4']],
    ['analysis-latest', null, ['merge']],
    ['scan-error', { message: 'The folder is gone.' }, ['report The folder is gone.']],
    ['notice', { key: 'disk', kind: 'problem', text: 'The disk is full.' }, ['notice disk: The disk is full.']],
    ['notice-clear', { key: 'disk' }, ['notice gone disk']],
    ['frame-saved', null, ['viewer reload']],
    ['show-frame', { id: 12 }, ['browse', 'show 12', 'clear filters']],
    ['show-frame', null, ['browse']],
    ['viewer-ready', null, ['popout ready']],
    ['viewer-closed', null, ['popout closed']],
    ['viewer-picked', null, ['picks']],
  ])('%s %j', async (name, payload, want) => {
    const { emit } = window_();
    expect(await emit(name, payload)).toEqual(want);
  });

  it('the pop-out’s move selects the place it names, and nothing when it names none', async () => {
    expect(await window_(3).emit('viewer-moved', { index: 3 })).toEqual(['popout moved {"index":3} of 9', 'select 3']);
    expect(await window_(null).emit('viewer-moved', { bad: true })).toEqual(['popout moved {"bad":true} of 9']);
  });
});

describe('the first run hearing of a scan', () => {
  it.each<[FirstRunState, boolean, FirstRunState]>([
    ['intro0', false, 'off'],
    ['intro2', false, 'off'],
    ['welcome', false, 'off'],
    ['options', false, 'off'],
    ['welcome', true, 'welcome'],
    ['scanning', false, 'scanning'],
    ['allset', false, 'allset'],
    ['off', false, 'off'],
  ])('on %s (adding %s) goes to %s', (page, adding, want) => {
    expect(afterScanNews(page, adding)).toBe(want);
  });
});
