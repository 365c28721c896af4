import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CommandFailure } from '../src/api/call';
import { AppMessage, Notices } from '../src/stores/notices.svelte';
import {
  committingScope,
  createDocumentHistory,
  createGestureBatcher,
  createTableWatches,
  currentWhileActive,
  DataScope,
  runUndo,
  ToolScope,
  UndoScopes,
} from '../src/stores/undo.svelte';
import * as store from '../src/stores/prefs.svelte';
import * as browsePrefs from '../src/browse/browsePrefs';
import * as emailPrefs from '../src/send/emailPrefs';
import * as folderPrefs from '../src/settings/folderPrefs';
import * as tripRules from '../src/stores/tripPrefs.svelte';
import * as viewerPrefs from '../src/viewer/viewerPrefs';

// The store and the normalisers each feature keeps for its own keys.
const prefs = { ...store, ...browsePrefs, ...emailPrefs, ...folderPrefs, ...tripRules, ...viewerPrefs };
import { RequestTicket } from '../src/stores/ticket';
import { tripPrefs } from '../src/stores/tripPrefs.svelte';
import type { UndoEvent } from '../src/api/records';

describe('notice store', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('replaces a notice of the same key and moves it to the end', () => {
    const s = new Notices();
    s.show({ key: 'a', kind: 'problem', text: 'one' });
    s.show({ key: 'b', kind: 'problem', text: 'two' });
    s.show({ key: 'a', kind: 'problem', text: 'three' });
    expect(s.list.map((n) => `${n.key}:${n.text}`)).toEqual(['b:two', 'a:three']);
  });

  it('lets info notices go after 10 s and keeps problems', () => {
    const s = new Notices();
    s.show({ key: 'i', kind: 'info', text: 'scan done' });
    s.show({ key: 'p', kind: 'problem', text: 'broken' });
    vi.advanceTimersByTime(9_999);
    expect(s.list).toHaveLength(2);
    vi.advanceTimersByTime(1);
    expect(s.list.map((n) => n.key)).toEqual(['p']);
    vi.advanceTimersByTime(60_000);
    expect(s.list.map((n) => n.key)).toEqual(['p']);
  });

  it('a replaced info notice keeps only the new timer', () => {
    const s = new Notices();
    s.show({ key: 'i', kind: 'info', text: 'first' });
    vi.advanceTimersByTime(8_000);
    s.show({ key: 'i', kind: 'info', text: 'second' });
    vi.advanceTimersByTime(5_000);
    expect(s.list.map((n) => n.text)).toEqual(['second']);
  });

  it('dismissing runs the dismiss routine, clearing does not', () => {
    const s = new Notices();
    const dismissed: string[] = [];
    s.show({ key: 'a', kind: 'problem', text: 'x', dismiss: () => dismissed.push('a') });
    s.show({ key: 'b', kind: 'problem', text: 'y', dismiss: () => dismissed.push('b') });
    s.clear('a');
    s.dismiss('b');
    expect(s.list).toEqual([]);
    expect(dismissed).toEqual(['b']);
  });

  it('the app message shows as a problem notice and dismissing empties it', () => {
    const s = new Notices();
    const message = new AppMessage(s);
    message.set('Moxel had a problem with its photo library data.');
    expect(s.list).toMatchObject([{ key: 'app-message', kind: 'problem' }]);
    s.dismiss('app-message');
    expect(message.text).toBe('');
    message.set('again');
    message.set('');
    expect(s.list).toEqual([]);
  });

  it('stays covered while any layer over the window shows the notices, a release counting once', () => {
    const s = new Notices();
    const viewer = s.cover();
    const player = s.cover();
    viewer();
    viewer();
    expect(s.covered).toBe(true);
    player();
    expect(s.covered).toBe(false);
  });
});

describe('undo scopes', () => {
  it('a tool scope keeps the last 100 steps', async () => {
    const scope = new ToolScope('t');
    for (let i = 1; i <= 101; i++) scope.push({ label: `step ${i}`, undo: () => {}, redo: () => {} });
    let undone = 0;
    while (scope.labels.undo !== null) {
      await scope.undo();
      undone++;
    }
    expect(undone).toBe(100);
    expect(scope.labels.redo).toBe('step 2');
  });

  it('a failing undo leaves both stacks as they were and shows undo-failed', async () => {
    const notices = new Notices();
    const tool = new ToolScope('edit');
    tool.push({ label: 'Changed the photo', undo: () => Promise.reject(new Error('disk gone')), redo: () => {} });
    const scopes = new UndoScopes(new DataScope({ undo: async () => {}, redo: async () => {} }));
    scopes.install(tool);
    await runUndo(scopes, notices, 'undo');
    expect(tool.labels).toEqual({ undo: 'Changed the photo', redo: null });
    expect(notices.list).toMatchObject([{ key: 'undo-failed', text: 'disk gone' }]);
  });

  it('undo with nothing to undo does nothing and shows nothing', async () => {
    const notices = new Notices();
    const scopes = new UndoScopes(new DataScope({ undo: async () => {}, redo: async () => {} }));
    scopes.install(new ToolScope('t'));
    await runUndo(scopes, notices, 'undo');
    expect(notices.list).toEqual([]);
  });

  it('the data scope failure text loses a leading "Error: "', async () => {
    const notices = new Notices();
    const data = new DataScope({
      undo: () => Promise.reject(new CommandFailure('Error:   Moxel had a problem with its photo library data.')),
      redo: async () => {},
    });
    await runUndo(new UndoScopes(data), notices, 'undo');
    expect(notices.list[0].text).toBe('Moxel had a problem with its photo library data.');
  });

  it('removing a scope that is not current keeps the current one', () => {
    const scopes = new UndoScopes(new DataScope({ undo: async () => {}, redo: async () => {} }));
    const a = new ToolScope('a');
    const b = new ToolScope('b');
    scopes.install(a);
    scopes.install(b);
    scopes.remove(a);
    expect(scopes.current).toBe(b);
    scopes.remove(b);
    expect(scopes.current.id).toBe('data');
  });

  it('a tool scope is current only while its tool is active and until the tool goes away', () => {
    const scopes = new UndoScopes(new DataScope({ undo: async () => {}, redo: async () => {} }));
    const tool = new ToolScope('edit');
    expect(currentWhileActive(undefined, tool, true)).toBeUndefined();
    const cleanUp = currentWhileActive(scopes, tool, true);
    expect(scopes.current).toBe(tool);
    currentWhileActive(scopes, tool, false);
    expect(scopes.current.id).toBe('data');
    currentWhileActive(scopes, tool, true);
    cleanUp?.();
    expect(scopes.current.id).toBe('data');
  });

  it('the buttons follow the labels of the current scope', () => {
    const data = new DataScope({ undo: async () => {}, redo: async () => {} });
    const scopes = new UndoScopes(data);
    data.setLabels('Picked 3 photos', null);
    expect(scopes.labels).toEqual({ undo: 'Picked 3 photos', redo: null });
    const tool = new ToolScope('collage');
    scopes.install(tool);
    expect(scopes.labels).toEqual({ undo: null, redo: null });
  });

  it('a document history adds no step for an unchanged document and a new commit empties redo', async () => {
    let doc = { n: 1 };
    const scope = new ToolScope('collage');
    const history = createDocumentHistory(scope, { read: () => doc, write: (d) => (doc = d), equal: (a, b) => a.n === b.n });
    history.commit('nothing');
    expect(scope.labels.undo).toBeNull();
    doc = { n: 2 };
    history.commit('two');
    doc = { n: 3 };
    history.commit('three');
    await scope.undo();
    expect(doc.n).toBe(2);
    doc = { n: 4 };
    history.commit('four');
    expect(scope.labels).toEqual({ undo: 'four', redo: null });
    await scope.undo();
    expect(doc.n).toBe(2);
  });

  it('a gesture batcher makes one step of a drag', async () => {
    vi.useFakeTimers();
    const commits: string[] = [];
    const batcher = createGestureBatcher({ commit: (l) => commits.push(l) }, 'Changed the collage');
    batcher.pointer(true);
    batcher.name('Moved a photo');
    for (let i = 0; i < 50; i++) batcher.changed();
    vi.advanceTimersByTime(1000);
    expect(commits).toEqual([]);
    batcher.pointer(false);
    vi.advanceTimersByTime(0);
    batcher.changed();
    vi.advanceTimersByTime(349);
    expect(commits).toEqual(['Moved a photo']);
    vi.advanceTimersByTime(1);
    expect(commits).toEqual(['Moved a photo', 'Changed the collage']);
    vi.useRealTimers();
  });

  it('a committing scope undoes the change still held by the gesture, and redoes it', async () => {
    vi.useFakeTimers();
    let doc = { n: 1 };
    const scope = new ToolScope('edit');
    const history = createDocumentHistory(scope, { read: () => doc, write: (d) => (doc = d), equal: (a, b) => a.n === b.n });
    const gesture = createGestureBatcher(history, 'Changed the photo');
    const tool = committingScope(scope, gesture);
    expect(tool.id).toBe('edit');
    expect(tool.labels).toBe(scope.labels);
    doc = { n: 2 };
    gesture.changed();
    await tool.undo();
    expect(doc.n).toBe(1);
    expect(scope.labels).toEqual({ undo: null, redo: 'Changed the photo' });
    await tool.redo();
    expect(doc.n).toBe(2);
    vi.advanceTimersByTime(1000);
    expect(scope.labels).toEqual({ undo: 'Changed the photo', redo: null });
    vi.useRealTimers();
  });
});

describe('table watches', () => {
  const event = (what: UndoEvent['what'], tables: string[]): UndoEvent => ({
    what,
    label: 'Picked 2 photos',
    note: false,
    tables,
    state: { undo: 'u', redo: 'r' },
  });

  it.each([
    ['undone', ['picks'], ['main picks']],
    ['redone', ['photos', 'faces'], ['main photos', 'people']],
    ['done', ['picks'], []],
    ['failed', ['photos'], []],
  ] as const)('%s of %j runs %j', (what, tables, ran) => {
    const watches = createTableWatches();
    const data = new DataScope({ undo: async () => {}, redo: async () => {} });
    const runs: string[] = [];
    watches.watch(['user_tags', 'picks'], () => runs.push('main picks'));
    watches.watch(['photos', 'folders'], () => runs.push('main photos'));
    watches.watch(['people', 'faces', 'face_rejections'], () => runs.push('people'));
    watches.onUndoEvent(event(what, [...tables]), data);
    expect(runs).toEqual(ran);
    expect(data.labels).toEqual({ undo: 'u', redo: 'r' });
  });

  it('a watch may remove itself while it runs', () => {
    const watches = createTableWatches();
    const data = new DataScope({ undo: async () => {}, redo: async () => {} });
    const runs: number[] = [];
    const stop = watches.watch(['picks'], () => {
      runs.push(1);
      stop();
    });
    watches.watch(['picks'], () => runs.push(2));
    watches.onUndoEvent(event('undone', ['picks']), data);
    watches.onUndoEvent(event('undone', ['picks']), data);
    expect(runs).toEqual([1, 2, 2]);
  });
});

describe('preferences', () => {
  it.each([
    [45, 30],
    [100, 120],
    [0, 5],
    [10, 5],
    [1000, 120],
    ['x', 30],
  ])('networkRescan minutes %j read as %d', (minutes, snapped) => {
    expect(prefs.normNetworkRescan({ on: false, minutes })).toEqual({ on: false, minutes: snapped });
  });

  it('networkRescan falls back whole', () => expect(prefs.normNetworkRescan('junk')).toEqual({ on: true, minutes: 30 }));

  it.each([
    [0, 30],
    [3651, 30],
    [7.5, 30],
    [1, 1],
    [3650, 3650],
  ])('recentDays %j reads as %d', (v, out) => expect(prefs.normRecentDays(v)).toBe(out));

  it.each([
    [12.9, 12],
    [0.5, 20],
    [501, 20],
    [Infinity, 20],
  ])('emailLimitMb %j reads as %d', (v, out) => expect(prefs.normEmailLimitMb(v)).toBe(out));

  it.each([
    [200, 250],
    [300, 300],
    ['x', 260],
  ])('pane.left %j reads as %d', (v, out) => expect(prefs.normPaneLeft(v)).toBe(out));

  it('pane.right is raised to the right pane minimum', () => expect(prefs.normPaneRight(210, 240)).toBe(240));

  it('trips: confirmed needs a home, limits are capped', () => {
    expect(prefs.normTrips({ confirmed: true, radiusKm: 9000, minNights: 3.7, stopKm: -1 })).toEqual({
      home: null,
      confirmed: false,
      radiusKm: 5000,
      minNights: 3,
      stopKm: 25,
    });
    expect(prefs.normTrips({ home: { lat: 91, lon: 0 }, confirmed: true }).home).toBeNull();
    expect(prefs.normTrips({ home: { lat: 51, lon: -1 }, confirmed: true })).toMatchObject({ confirmed: true });
  });

  it('actionBar keeps known ids in the standard order', () => {
    expect(prefs.normActionBar(['tag', 'nope', 'email', 'hide'])).toEqual(['email', 'tag', 'hide']);
    expect(prefs.normActionBar('x')).toEqual(['email', 'print', 'tag']);
  });

  it('collapsed sections: none stored means all, an array is filtered and ordered', () => {
    expect(prefs.normCollapsedSections(undefined)).toEqual(prefs.SECTIONS);
    expect(prefs.normCollapsedSections(['when', 'library', 'bogus'])).toEqual(['library', 'when']);
  });

  it.each([
    [{ lat: 1, lon: 2, zoom: 3 }, { lat: 1, lon: 2, zoom: 3 }],
    [{ lat: 1, lon: 2, zoom: 20 }, null],
    [{ lat: 1, lon: 181, zoom: 3 }, null],
    [null, null],
  ])('mapView %j', (v, out) => expect(prefs.normMapView(v)).toEqual(out));

  it('a broken or missing storage gives defaults and ignores writes', () => {
    const store = new Map<string, string>([['groupByDate', '{not json'], ['viewerMode', '"popout"']]);
    prefs.setPreferenceStorage({ getItem: (k) => store.get(k) ?? null, setItem: () => { throw new Error('full'); } });
    expect(prefs.pref('groupByDate', prefs.notFalse)).toBe(true);
    expect(prefs.pref('viewerMode', prefs.normViewerMode)).toBe('popout');
    expect(() => prefs.writePref('groupByDate', false)).not.toThrow();
    prefs.setPreferenceStorage(null);
    expect(prefs.pref('browseMap', prefs.onlyTrue)).toBe(false);
  });
});

describe('trip settings', () => {
  it('a replacement is kept as the rules read it and reaches each follower until it stops', () => {
    const heard: number[] = [];
    const stop = tripPrefs.follow((t) => heard.push(t.radiusKm));
    const kept = tripPrefs.replace({ home: null, confirmed: true, radiusKm: 9000, minNights: 1, stopKm: 25 });
    expect(kept).toMatchObject({ confirmed: false, radiusKm: 5000 });
    expect(tripPrefs.current).toBe(kept);
    stop();
    tripPrefs.replace({ radiusKm: 80 });
    expect(heard).toEqual([5000]);
    expect(tripPrefs.current.radiusKm).toBe(80);
  });
});

describe('request ticket', () => {
  it('only the newest ticket is current', () => {
    const t = new RequestTicket();
    const a = t.next();
    const b = t.next();
    expect([t.isCurrent(a), t.isCurrent(b)]).toEqual([false, true]);
  });
});
