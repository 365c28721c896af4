import { describe, expect, it } from 'vitest';
import type { ActivitySnapshot } from '../src/api/records';
import { LatestFeeder } from '../src/shell/latestFeeder';
import { groupDigits } from '../src/format/format';
import { activeTasks, headline, NOTHING_PAUSED, pausedTest, pauseSwitchEnabled, pillState, pillWithUnlisted, rememberTimeLeft, rows, rowsInBudget, shortTime, speedText, unlistedLine, unlistedShort, type Task } from '../src/shell/processing';
import type { LatestItem } from '../src/api/records';

const task = (kind: Task['kind'], state: Task['state'], more: Partial<Task> = {}): Task => ({
  kind, state, done: 0, total: null, bytes_done: 0, bytes_total: null, per_sec: null, bytes_per_sec: null, eta_secs: null,
  started_ms: 1, finished_ms: null, waiting_secs: null, note: null, current: null, items: [], place: null, ...more,
});
const snap = (tasks: Task[], eta: number | null = null, finished: Task[] = []): ActivitySnapshot => ({ tasks, finished, eta_secs: eta, now_ms: 0 });

describe('the Processing model', () => {
  it('hides model downloads unless they fail', () => {
    const s = snap([task('models', 'running')]);
    expect(pillState(activeTasks(s))).toBe('none');
    expect(headline(s, null)).toBe('Nothing is running.');
    expect(headline(snap([task('models', 'running')], null, [task('scan', 'done', { finished_ms: 5 })]), null)).toBe('Everything is done.');
    expect(pillState(activeTasks(snap([task('models', 'error')])))).toBe('error');
  });

  it('a paused cloud wait alone is working; a paused scan beside a running cloud wait is paused', () => {
    expect(pillState(activeTasks(snap([task('cloud_wait', 'paused')])))).toBe('working');
    expect(pillState(activeTasks(snap([task('scan', 'paused'), task('cloud_wait', 'running')])))).toBe('paused');
  });

  it('offers Pause while there is a row or something paused, and says Resume while it holds anything', () => {
    const none = NOTHING_PAUSED;
    const cases: Array<[Task[], typeof none, boolean, boolean]> = [
      // tasks, the switch's marks, Pause or Resume offered, Resume shown
      [[], none, false, false],
      // Rows of failed jobs alone keep the switch: Pause holds the work a Retry would start.
      [[task('models', 'error')], none, true, false],
      [[task('models', 'error'), task('export', 'error')], none, true, false],
      [[task('models', 'error'), task('thumbnails', 'running')], none, true, false],
      [[task('analysing', 'paused')], none, true, true],
      [[task('models', 'error')], { ...none, scanPaused: true }, true, true],
      [[], { ...none, syncStopped: true }, true, true],
      // The background work paused while only thumbnails run: nothing of it shows, the switch still holds it.
      [[task('thumbnails', 'running')], { ...none, workPaused: true }, true, true],
    ];
    for (const [tasks, marks, enabled, resume] of cases) {
      const active = activeTasks(snap(tasks));
      const what = JSON.stringify([tasks.map((t) => `${t.kind} ${t.state}`), marks]);
      expect(pauseSwitchEnabled(active, marks), what).toBe(enabled);
      expect(pausedTest(active, marks), what).toBe(resume);
    }
  });

  it('puts an error first even when its kind is last', () => {
    expect(rows(activeTasks(snap([task('scan', 'running'), task('export', 'error', { note: 'disk full' })]))).map((r) => [r.kind, r.explanation])).toEqual([
      ['export', 'Problem: disk full'],
      ['scan', ''],
    ]);
  });

  it('shows step rows first within the budget and counts the rest', () => {
    const step = { name: 'v.mp4', bytes: 10, secs: 1, source: '', step: [1, 4] as [number, number] };
    const all = rows([
      task('faces', 'running', { current: step }),
      task('auto_tags', 'running', { current: step }),
      task('scan', 'running'),
      task('read', 'running'),
      task('thumbnails', 'running'),
    ]);
    const { shown, left } = rowsInBudget(all);
    expect(shown.map((r) => r.kind)).toEqual(['scan', 'auto_tags', 'faces']);
    expect(left).toBe(2);
  });

  it('keeps the time left while the task runs', () => {
    const running = [task('analysing', 'running', { per_sec: 12.4, eta_secs: 300 })];
    const kept = rememberTimeLeft(snap(running, 300), null);
    expect(kept).toBe(300);
    expect(rememberTimeLeft(snap(running, null), kept)).toBe(300);
    expect(headline(snap(running, null), 300)).toBe('About 5 min left · 12 photos/s');
    expect(rememberTimeLeft(snap([]), 300)).toBe(null);
  });

  it.each([
    ['every job at the end of its count', [task('auto_tags', 'running', { done: 139, total: 139, per_sec: 9.4, eta_secs: 0 })], 0, 'Everything is done.'],
    [
      'a job at its end beside one with work left',
      [task('auto_tags', 'running', { done: 139, total: 139, per_sec: 9.4, eta_secs: 0 }), task('faces', 'running', { done: 20, total: 139, per_sec: 2.5, eta_secs: 48 })],
      48,
      'Under a minute left · 2.5 photos/s',
    ],
    ['a job of no known total', [task('scan', 'running', { done: 139, per_sec: 9.4 })], 30, 'Under a minute left · 9.4 files/s'],
    ['a job at its end, waiting', [task('thumbnails', 'waiting', { done: 5, total: 5 })], null, 'Everything is done.'],
  ])('with %s the headline reads what is left', (_, tasks, eta, text) => expect(headline(snap(tasks, eta), null)).toBe(text));

  it.each([
    [90 * 60, 'About 1 h 30 min left'],
    [600 * 60, 'About 10 h left'],
    [125 * 60, 'About 2 h 5 min left'],
    [59, 'Under a minute left'],
  ])('a time left of %s s reads %s', (eta, text) => expect(headline(snap([task('scan', 'running')], eta), null)).toBe(text));

  it('writes waits, rates and counts', () => {
    expect(shortTime(75)).toBe('1 min 15 s');
    expect(speedText(task('analysing', 'running', { per_sec: 0.5 }))).toBe('30 photos/min');
    expect(speedText(task('analysing', 'running', { per_sec: 2.5 }))).toBe('2.5 photos/s');
    const [r] = rows([task('analysing', 'running', { done: 12, total: 340 })]);
    expect(r.counts).toBe('12 of 340 photos');
    expect(r.fraction).toBeCloseTo(12 / 340);
    expect(rows([task('scan', 'running', { done: 5 })])[0].counts).toBe('5 files found');
  });
});

describe('the latest feeder', () => {
  const item = (id: number, kind: 'photo' | 'video' = 'photo'): LatestItem => ({ id, mtime: 0, size: 0, name: `${id}`, folder: '', kind });

  it('loads three at once, replaces a waiting offer and never goes back', async () => {
    const shown: number[] = [];
    const pending: Array<[LatestItem, (ok: boolean) => void]> = [];
    let now = 0;
    const timers: Array<() => void> = [];
    const feeder = new LatestFeeder({
      load: (i) => new Promise((resolve) => pending.push([i, resolve])),
      show: (i) => shown.push(i.id),
      now: () => now,
      setTimer: (fn) => timers.push(fn),
      clearTimer: () => {},
    });
    for (const id of [1, 2, 3, 4, 5]) feeder.offer(item(id));
    expect(pending.map(([i]) => i.id)).toEqual([1, 2, 3]);
    pending[2][1](true);
    await Promise.resolve();
    await Promise.resolve();
    expect(shown).toEqual([3]);
    expect(pending.map(([i]) => i.id)).toEqual([1, 2, 3, 5]);
    pending[0][1](true); // older than what is shown
    pending[3][1](true);
    await Promise.resolve();
    await Promise.resolve();
    now = 100;
    timers.shift()?.();
    expect(shown).toEqual([3, 5]);
    feeder.stop();
    feeder.offer(item(9));
    expect(pending.length).toBe(4);
  });
});

describe('new files waiting while analysis is paused', () => {
  it.each([
    [{ paused: true, unlisted: 1 }, '1 new item waits for analysis, which is paused.'],
    [{ paused: true, unlisted: 100_000 }, '100,000 new items wait for analysis, which is paused.'],
    [{ paused: false, unlisted: 40 }, null],
    [{ paused: true, unlisted: 0 }, null],
    [{ paused: true }, null],
    [null, null],
  ])('%j says %j', (status, line) => {
    expect(unlistedLine(status)).toBe(line);
    expect(unlistedShort(status)).toBe(line === null ? null : `${groupDigits(status!.unlisted!)} new waiting`);
  });

  it('shows the pill paused while they wait, whatever else runs, a problem first', () => {
    const line = unlistedLine({ paused: true, unlisted: 3 });
    expect(pillWithUnlisted('none', line)).toBe('paused');
    expect(pillWithUnlisted('working', line)).toBe('paused');
    expect(pillWithUnlisted('error', line)).toBe('error');
    expect(pillWithUnlisted('none', null)).toBe('none');
    expect(pillWithUnlisted('working', null)).toBe('working');
  });
});
