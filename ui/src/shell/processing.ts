// What the Processing pill and dialog show, derived from the back end's activity snapshot.
import type { ActivitySnapshot, ActivityTask } from '../api/records';
import { modelTaskProblem } from '../format/modelWords';
import { capitalise, countText, formatRate, formatSize, formatSpeed, formatTimeLeft, groupDigits, middleEllipsis } from '../format/format';

export const TASK_KINDS: ReadonlyArray<[kind: string, label: string, one: string, many: string]> = [
  ['scan', 'Finding your files', 'file', 'files'],
  ['read', 'Reading and fingerprinting files', 'file', 'files'],
  ['thumbnails', 'Making thumbnails', 'thumbnail', 'thumbnails'],
  ['auto_tags', 'Auto tags', 'photo', 'photos'],
  ['faces', 'Finding faces', 'photo', 'photos'],
  ['analysing', 'Analysing photos', 'photo', 'photos'],
  ['face_groups', 'Grouping people', 'face', 'faces'],
  ['duplicates', 'Looking for duplicates', 'file', 'files'],
  ['copy_to_master', 'Syncing', 'item', 'items'],
  ['models', 'Getting models', 'file', 'files'],
  ['face_models', 'Getting face models', 'file', 'files'],
  ['cloud_wait', 'Waiting for your cloud drive', 'file', 'files'],
  ['email', 'Preparing email', 'photo', 'photos'],
  ['export', 'Exporting', 'item', 'items'],
];

export type PillState = 'none' | 'working' | 'paused' | 'error';
export type CloudSource = 'onedrive' | 'icloud' | 'google_drive' | 'other';

export type { ActivityItem } from '../api/records';

/** A job of the snapshot, as the pill and the dialog read it. */
export type Task = ActivityTask;

export interface Row {
  key: string;
  kind: string;
  label: string;
  state: string;
  fraction: number | null;
  counts: string;
  explanation: string;
  explanationFull: string;
  place: string | null;
  placeFull: string | null;
  step: [number, number] | null;
  files: Array<{ name: string; detail: string }>;
  moreFiles: number;
  source: CloudSource;
}

const kindIndex = (kind: string) => {
  const i = TASK_KINDS.findIndex((k) => k[0] === kind);
  return i < 0 ? TASK_KINDS.length : i;
};
const kindInfo = (kind: string) => TASK_KINDS.find((k) => k[0] === kind) ?? [kind, kind, 'item', 'items'];

export function activeTasks(snapshot: ActivitySnapshot | null): Task[] {
  if (!snapshot) return [];
  return snapshot.tasks.filter(
    (t) => t.state !== 'done' && (!(t.kind === 'models' || t.kind === 'face_models') || t.state === 'error'),
  );
}

export function finishedTasks(snapshot: ActivitySnapshot | null): Task[] {
  if (!snapshot) return [];
  const done = [...snapshot.tasks.filter((t) => t.state === 'done'), ...snapshot.finished];
  return done.sort((a, b) => (b.finished_ms ?? 0) - (a.finished_ms ?? 0));
}

export function pillState(active: readonly Task[]): PillState {
  if (active.length === 0) return 'none';
  if (active.some((t) => t.state === 'error')) return 'error';
  const pausable = active.filter((t) => t.kind !== 'cloud_wait');
  if (pausable.length > 0 && pausable.every((t) => t.state === 'paused')) return 'paused';
  return 'working';
}

/**
 * The sentence for new files that wait, unlisted, while analysis is paused: the pipeline writes
 * their rows, so Browse shows none of them until it resumes. Null when none wait or it runs.
 */
export function unlistedLine(status: { paused: boolean; unlisted?: number } | null): string | null {
  const n = status?.paused ? (status.unlisted ?? 0) : 0;
  if (n <= 0) return null;
  return `${countText(n, 'new item')} ${n === 1 ? 'waits' : 'wait'} for analysis, which is paused.`;
}

/** The pill's short form of the same: the count alone. */
export function unlistedShort(status: { paused: boolean; unlisted?: number } | null): string | null {
  const n = status?.paused ? (status.unlisted ?? 0) : 0;
  return n > 0 ? `${groupDigits(n)} new waiting` : null;
}

/** The pill with new files waiting unlisted: paused, whatever else runs or not. */
export function pillWithUnlisted(pill: PillState, unlisted: string | null): PillState {
  return unlisted !== null && (pill === 'none' || pill === 'working') ? 'paused' : pill;
}

/** What the pause switch itself holds: the scan it stopped, the sync it stopped, the background work it paused. The
 *  background work stays paused while nothing of it runs, so the switch says Resume whatever the jobs show. */
export interface PauseMarks {
  scanPaused: boolean;
  syncStopped: boolean;
  workPaused: boolean;
}
export const NOTHING_PAUSED: PauseMarks = { scanPaused: false, syncStopped: false, workPaused: false };

export function anythingHeld(marks: PauseMarks): boolean {
  return marks.scanPaused || marks.syncStopped || marks.workPaused;
}

/** The pause switch has something to act on: a row of any job (a failed one too: Pause holds the background work
 *  its Retry would start, and the switch then says Resume), or what it paused. */
export function pauseSwitchEnabled(active: readonly Task[], marks: PauseMarks): boolean {
  return active.length > 0 || anythingHeld(marks);
}

export function held(active: readonly Task[]): boolean {
  return active.some((t) => t.kind !== 'cloud_wait' && t.state === 'paused');
}

/** The time left kept while work runs: the newest known value, cleared when nothing runs. */
export function rememberTimeLeft(snapshot: ActivitySnapshot | null, remembered: number | null): number | null {
  const running = (snapshot?.tasks ?? []).some((t) => t.state === 'running' || t.state === 'waiting');
  if (!running) return null;
  return snapshot?.eta_secs ?? remembered;
}

export function shortTime(secs: number): string {
  const s = Math.max(0, Math.round(secs));
  if (s < 60) return `${s} s`;
  return `${Math.floor(s / 60)} min ${s % 60} s`;
}

export function speedText(task: Task): string {
  if ((task.bytes_per_sec ?? 0) > 0) return formatSpeed(task.bytes_per_sec!);
  if ((task.per_sec ?? 0) > 0) return formatRate(task.per_sec!, kindInfo(task.kind)[3]);
  return '';
}

/** Whether a job still has work to do: one that has counted all of its total has none, though it may not have ended yet. */
export function workLeft(task: Task): boolean {
  return task.total == null || task.done < task.total;
}

export function headline(snapshot: ActivitySnapshot | null, remembered: number | null): string {
  const active = activeTasks(snapshot);
  if (active.length === 0) return finishedTasks(snapshot).length > 0 ? 'Everything is done.' : 'Nothing is running.';
  const pill = pillState(active);
  if (pill === 'error') return 'Something needs attention.';
  if (pill === 'paused') return 'Paused.';
  // Jobs at the end of their count are winding up: no time is left, and their speed is the last one they had.
  if (!active.some(workLeft)) return 'Everything is done.';
  const running = active.filter((t) => t.state === 'running' && workLeft(t));
  const lead = running.reduce<Task | null>((best, t) => (!best || (t.eta_secs ?? -1) > (best.eta_secs ?? -1) ? t : best), null);
  const speed = lead ? speedText(lead) : '';
  const left = snapshot?.eta_secs ?? remembered;
  if (left == null) return 'Estimating time…';
  return `${capitalise(formatTimeLeft(left))} left${speed ? ` · ${speed}` : ''}`;
}

function countsOf(t: Task): string {
  const [, , one, many] = kindInfo(t.kind);
  const bytesTotal = t.bytes_total ?? null;
  if ((t.kind === 'models' || t.kind === 'face_models') && bytesTotal != null)
    return `${formatSize(t.bytes_done ?? 0)} of ${formatSize(bytesTotal)}`;
  let text: string;
  if (t.total != null) text = `${groupDigits(t.done)} of ${countText(t.total, one, many)}`;
  else if (t.kind === 'scan') text = `${countText(t.done, one, many)} found`;
  else text = countText(t.done, one, many);
  if (bytesTotal != null) text += `, ${formatSize(t.bytes_done ?? 0)} of ${formatSize(bytesTotal)}`;
  else if ((t.bytes_done ?? 0) > 0) text += `, ${formatSize(t.bytes_done!)}`;
  return text;
}

function explanationOf(t: Task): string {
  const wait = t.waiting_secs ?? 0;
  switch (t.state) {
    case 'paused':
      return '';
    case 'error': {
      const problem = modelTaskProblem(t.kind, t.note) ?? t.note;
      return problem ? `Problem: ${problem}` : 'Something went wrong.';
    }
    case 'waiting':
      if (t.kind === 'cloud_wait') return `Waited ${shortTime(wait)} for your cloud drive to download a file before Moxel can read it.`;
      return `${t.note || 'Waiting'} · ${shortTime(wait)}`;
    case 'done':
      return t.finished_ms != null && t.started_ms != null
        ? `Took ${formatTimeLeft(Math.round((t.finished_ms - t.started_ms) / 1000))}.`
        : '';
    default:
      if (t.current) return `Working on ${t.current.name} (${formatSize(t.current.bytes)}) for ${shortTime(t.current.secs)}`;
      if (t.kind === 'cloud_wait') return 'Your cloud drive (OneDrive, iCloud Drive) is downloading these files before Moxel can read them.';
      return t.note ?? '';
  }
}

const KNOWN_SOURCES = new Set(['onedrive', 'icloud', 'google_drive']);

export function rowOf(t: Task): Row {
  const [, label] = kindInfo(t.kind);
  const row: Row = {
    key: `${t.kind}:${t.started_ms ?? 0}`,
    kind: t.kind,
    label,
    state: t.state,
    fraction: null,
    counts: '',
    explanation: '',
    explanationFull: '',
    place: null,
    placeFull: null,
    step: null,
    files: [],
    moreFiles: 0,
    source: 'other',
  };
  const full = explanationOf(t);
  row.explanationFull = full;
  row.explanation = t.kind === 'scan' ? middleEllipsis(full, 72) : full;
  if (t.kind === 'cloud_wait') {
    const items = t.items ?? [];
    row.files = items.slice(0, 3).map((i) => ({ name: i.name, detail: `${formatSize(i.bytes)} · waited ${shortTime(i.secs)}` }));
    row.moreFiles = Math.max(0, items.length - 3);
    const source = items[0]?.source;
    row.source = source && KNOWN_SOURCES.has(source) ? (source as CloudSource) : 'other';
    return row;
  }
  let fraction: number | null = null;
  if (t.state === 'done') fraction = 1;
  else if ((t.bytes_total ?? 0) > 0) fraction = (t.bytes_done ?? 0) / t.bytes_total!;
  else if ((t.total ?? 0) > 0) fraction = t.done / t.total!;
  row.fraction = fraction === null ? null : Math.min(1, Math.max(0, fraction));
  row.counts = countsOf(t);
  if (['read', 'analysing', 'auto_tags', 'faces'].includes(t.kind) && t.place) {
    const placeText = t.place.startsWith('cloud://') ? 'iCloud' : t.place;
    row.place = middleEllipsis(placeText, 64);
    row.placeFull = `Working through ${placeText}`;
  }
  if (t.state === 'running' && t.current?.step) row.step = t.current.step;
  return row;
}

/** The rows in their order: errors first, then by kind, then as the snapshot lists them. */
export function rows(active: readonly Task[]): Row[] {
  return active
    .map((t, i) => ({ t, i }))
    .sort((a, b) => {
      const ea = a.t.state === 'error' ? 0 : 1;
      const eb = b.t.state === 'error' ? 0 : 1;
      return ea - eb || kindIndex(a.t.kind) - kindIndex(b.t.kind) || a.i - b.i;
    })
    .map(({ t }) => rowOf(t));
}

/** The rows a full panel shows within its budget of 5, and how many it leaves out. */
export function rowsInBudget(all: readonly Row[], budget = 5): { shown: Row[]; left: number } {
  const cost = (r: Row) => (r.kind === 'cloud_wait' || r.step ? 2 : 1);
  let remaining = budget;
  for (const r of all) if (r.step) remaining -= cost(r);
  const chosen = new Set<Row>(all.filter((r) => r.step));
  let stopped = false;
  for (const r of all) {
    if (r.step || stopped) continue;
    if (cost(r) <= remaining) {
      chosen.add(r);
      remaining -= cost(r);
    } else if (chosen.size > 0) stopped = true;
  }
  const shown = all.filter((r) => chosen.has(r));
  return { shown, left: all.length - shown.length };
}

/** Whether the main window counts as paused, given its pause marks. */
export function pausedTest(active: readonly Task[], marks: PauseMarks): boolean {
  return pillState(active) === 'paused' || held(active) || anythingHeld(marks);
}
