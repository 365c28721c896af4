// Pure rules of the Browse filters: period keys, labels, the names of the filters in force,
// the When tree, camera groups, trips and the filter set that matches the filters.
import { capitalise, groupDigits } from '../format/format';
import type { ActiveFilters, FilterSet, Trip } from '../api/browseFilters';
import type { MediaKind } from '../api/records';

export const DAY_SECONDS = 86_400;
const UNDATED_SINCE = -9007199254740991;
const UNDATED_UNTIL = -9007199254740990;

export const MONTH_NAMES = [
  'January', 'February', 'March', 'April', 'May', 'June',
  'July', 'August', 'September', 'October', 'November', 'December',
];
export const SHORT_MONTHS = MONTH_NAMES.map((m) => m.slice(0, 3));
export const SHORT_WEEKDAYS = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];

export interface Period {
  since: number;
  until: number;
  label: string;
  year: number | null;
  month: number | null;
}

// setUTCFullYear takes years below 100 as written, and carries a month past December over.
const utc = (y: number, m: number, d: number) => {
  const t = new Date(0);
  t.setUTCFullYear(y, m - 1, d);
  return t;
};

/** The dates and label of a period key, or null when the key is no period. */
export function periodOf(key: string | null | undefined): Period | null {
  if (key == null) return null;
  if (key === 'undated') return { since: UNDATED_SINCE, until: UNDATED_UNTIL, label: 'items without a date', year: null, month: null };
  let m = /^y:(\d{4})$/.exec(key);
  if (m) {
    const y = Number(m[1]);
    return { since: utc(y, 1, 1).getTime() / 1000, until: utc(y + 1, 1, 1).getTime() / 1000, label: String(y), year: y, month: null };
  }
  m = /^m:(\d{4})-(\d{2})$/.exec(key);
  if (m) {
    const [y, mo] = [Number(m[1]), Number(m[2])];
    if (mo < 1 || mo > 12) return null;
    return {
      since: utc(y, mo, 1).getTime() / 1000,
      until: utc(y, mo + 1, 1).getTime() / 1000,
      label: `${MONTH_NAMES[mo - 1]} ${y}`,
      year: y,
      month: mo,
    };
  }
  m = /^d:(\d{4})-(\d{2})-(\d{2})$/.exec(key);
  if (m) {
    const [y, mo, d] = [Number(m[1]), Number(m[2]), Number(m[3])];
    const t = utc(y, mo, d);
    if (t.getUTCFullYear() !== y || t.getUTCMonth() !== mo - 1 || t.getUTCDate() !== d) return null;
    const since = t.getTime() / 1000;
    return { since, until: since + DAY_SECONDS, label: `${d} ${MONTH_NAMES[mo - 1]} ${y}`, year: y, month: mo };
  }
  return null;
}

export function recentLabel(days: number): string {
  return days === 1 ? 'Last day' : `Last ${groupDigits(days)} days`;
}

// ---- The When tree ----

export interface DayNode {
  day: string; // YYYY-MM-DD
  date: number;
  weekday: number;
  count: number;
}
export interface MonthNode {
  month: number;
  count: number;
  days: DayNode[];
}
export interface YearNode {
  year: number;
  count: number;
  months: MonthNode[];
}

/** Years, months and days of the listing's day groups, in the groups' order; the undated group left out. */
export function whenTree(groups: ReadonlyArray<{ day: string | null; count: number }>): YearNode[] {
  const years: YearNode[] = [];
  for (const g of groups) {
    const m = g.day ? /^(\d{4})-(\d{2})-(\d{2})$/.exec(g.day) : null;
    if (!m) continue;
    const [y, mo, d] = [Number(m[1]), Number(m[2]), Number(m[3])];
    let year = years.find((n) => n.year === y);
    if (!year) years.push((year = { year: y, count: 0, months: [] }));
    let month = year.months.find((n) => n.month === mo);
    if (!month) year.months.push((month = { month: mo, count: 0, days: [] }));
    year.count += g.count;
    month.count += g.count;
    month.days.push({ day: g.day!, date: d, weekday: utc(y, mo, d).getUTCDay(), count: g.count });
  }
  return years;
}

export function undatedCount(groups: ReadonlyArray<{ day: string | null; count: number }>): number {
  return groups.filter((g) => g.day === null).reduce((n, g) => n + g.count, 0);
}

const pad2 = (n: number) => String(n).padStart(2, '0');
export const yearKey = (y: number) => `y:${y}`;
export const monthKey = (y: number, m: number) => `m:${y}-${pad2(m)}`;
export const dayKey = (day: string) => `d:${day}`;

/** Whether the period is the given year (or month), or lies inside it. */
export function periodWithin(period: string | null, year: number, month?: number): boolean {
  const p = periodOf(period);
  if (!p || p.year !== year) return false;
  return month === undefined || p.month === month;
}

// ---- Cameras ----

export interface CameraMaker {
  key: string; // "vendor:" + maker
  label: string;
  maker: string;
  count: number;
  models: Array<{ name: string; count: number }>;
}

export function cameraGroups(cameras: ReadonlyArray<[string, string, number]>): CameraMaker[] {
  const makers: CameraMaker[] = [];
  for (const [maker, model, count] of cameras) {
    let g = makers.find((m) => m.maker === maker);
    if (!g) makers.push((g = { key: `vendor:${maker}`, label: maker === '' ? 'Misc' : maker, maker, count: 0, models: [] }));
    g.count += count;
    g.models.push({ name: model, count });
  }
  return makers.sort((a, b) => {
    if ((a.maker === '') !== (b.maker === '')) return a.maker === '' ? 1 : -1;
    return b.count - a.count || a.label.localeCompare(b.label);
  });
}

/** The label of a camera filter: the maker ("Misc" for none) or the model. */
export function cameraLabel(camera: string): string {
  if (camera.startsWith('vendor:')) return camera.length > 7 ? camera.slice(7) : 'Misc';
  return camera;
}

// ---- Trips ----

function dateParts(epoch: number) {
  const d = new Date(epoch * 1000);
  return { y: d.getUTCFullYear(), m: d.getUTCMonth(), d: d.getUTCDate() };
}

/** The dates of a trip without the year: May 4, May 4–6, May 30 – Jun 2. */
export function tripDates(start: number, end: number): string {
  const a = dateParts(start);
  const b = dateParts(end);
  if (a.y === b.y && a.m === b.m && a.d === b.d) return `${SHORT_MONTHS[a.m]} ${a.d}`;
  if (a.y === b.y && a.m === b.m) return `${SHORT_MONTHS[a.m]} ${a.d}–${b.d}`;
  return `${SHORT_MONTHS[a.m]} ${a.d} – ${SHORT_MONTHS[b.m]} ${b.d}`;
}

/** The dates with the year: May 4–6, 2024; Dec 30, 2023 – Jan 2, 2024 across years. */
export function tripDatesWithYear(start: number, end: number): string {
  const a = dateParts(start);
  const b = dateParts(end);
  if (a.y !== b.y) return `${SHORT_MONTHS[a.m]} ${a.d}, ${a.y} – ${SHORT_MONTHS[b.m]} ${b.d}, ${b.y}`;
  return `${tripDates(start, end)}, ${a.y}`;
}

// A trip's first and last days as epoch seconds: `start` and `end` are day texts, `until` is the
// start of the day after the last.
const firstDay = (t: Trip) => t.since;
const lastDay = (t: Trip) => t.until - 86400;

/** The dates of a trip without the year, from its record. */
export function tripDatesOf(t: Trip): string {
  return tripDates(firstDay(t), lastDay(t));
}

export function tripFullLabel(t: Trip): string {
  return t.name ? t.name : tripDatesWithYear(firstDay(t), lastDay(t));
}

/** The two lines of a trip row: a stored name split at its first ": ", or the dates and the destination. */
export function tripLines(t: Trip, destination: string): [string, string] {
  if (t.name) {
    const i = t.name.indexOf(': ');
    return i < 0 ? [t.name, ''] : [t.name.slice(0, i), t.name.slice(i + 2)];
  }
  return [tripDatesOf(t), destination];
}

export function tripTitle(t: Trip): string {
  const parts = [t.nights === 0 ? 'Day trip' : `${groupDigits(t.nights)} ${t.nights === 1 ? 'night' : 'nights'}`];
  if (t.photos) parts.push(`${groupDigits(t.photos)} ${t.photos === 1 ? 'photo' : 'photos'}`);
  if (t.videos) parts.push(`${groupDigits(t.videos)} ${t.videos === 1 ? 'video' : 'videos'}`);
  return parts.join(' · ');
}

/** Consecutive trips of one start year form a year; inside it the trips in reverse list order. */
export function tripYears(trips: readonly Trip[]): Array<{ year: number; trips: Trip[] }> {
  const years: Array<{ year: number; trips: Trip[] }> = [];
  for (const t of trips) {
    const y = dateParts(firstDay(t)).y;
    const last = years.at(-1);
    if (last && last.year === y) last.trips.unshift(t);
    else years.push({ year: y, trips: [t] });
  }
  return years;
}

// ---- Names of the filters in force ----

export interface FiltersInForce {
  backend: ActiveFilters;
  personName: string | null;
  folderName: string | null; // the short name, or "Pending import"
  tripLabel: string | null;
  period: string | null;
  recentDays: number | null; // set while the recent filter is on
  kind: MediaKind | null;
  mapArea: boolean;
  foundLabel: string | null;
  /** The requested dates when no period, trip or recent filter names them (a filter set's dates). */
  dates?: { since: number | null; until: number | null } | null;
}

const dayLabel = (seconds: number) => {
  const t = new Date(seconds * 1000);
  return `${t.getUTCDate()} ${MONTH_NAMES[t.getUTCMonth()]} ${t.getUTCFullYear()}`;
};

/** The name of a span of dates: the year, month or day it is exactly, else its first and last day. */
export function datesLabel(since: number | null, until: number | null): string | null {
  if (since === null && until === null) return null;
  if (since !== null && until !== null) {
    const t = new Date(since * 1000);
    const [y, mo, d] = [t.getUTCFullYear(), t.getUTCMonth() + 1, t.getUTCDate()];
    for (const key of [yearKey(y), monthKey(y, mo), dayKey(`${y}-${pad2(mo)}-${pad2(d)}`), 'undated']) {
      const p = periodOf(key);
      if (p && p.since === since && p.until === until) return p.label;
    }
    return `${dayLabel(since)} – ${dayLabel(until - 1)}`;
  }
  return since !== null ? `from ${dayLabel(since)}` : `before ${dayLabel(until as number)}`;
}

const datesInForce = (f: FiltersInForce) =>
  f.period === null && f.tripLabel === null && f.recentDays === null && f.dates ? datesLabel(f.dates.since, f.dates.until) : null;

export function userTagName(utag: string | null): string | null {
  return utag && utag.startsWith('tag:') ? utag.slice(4) : null;
}

/** The names of the filters in force, in their fixed order. Found photos have no name here. */
export function filterNames(f: FiltersInForce): string[] {
  const names: string[] = [];
  const b = f.backend;
  if (b.tag) names.push(`Auto tagged “${capitalise(b.tag)}”`);
  if (b.utag === 'picked') names.push('Picked');
  else if (userTagName(b.utag)) names.push(`Tagged “${userTagName(b.utag)}”`);
  if (b.person != null) names.push(`Person “${f.personName ?? 'Unnamed person'}”`);
  if (b.camera != null) names.push(`Camera “${cameraLabel(b.camera)}”`);
  if (b.missing === 'location') names.push('No location');
  if (b.share === 'new') names.push('New, not yet synced');
  else if (b.share === 'private') names.push('Private');
  if (f.kind === 'photo') names.push('Photos only');
  else if (f.kind === 'video') names.push('Videos only');
  if (f.mapArea) names.push('In the map area');
  if (f.folderName !== null) names.push(f.folderName === 'Pending import' ? 'Pending import' : `Folder “${f.folderName}”`);
  if (f.tripLabel !== null) names.push(`Trip “${f.tripLabel}”`);
  const period = periodOf(f.period);
  const dates = datesInForce(f);
  if (period) names.push(`Showing only ${period.label}`);
  else if (f.recentDays !== null) names.push(recentLabel(f.recentDays));
  else if (dates) names.push(`Showing only ${dates}`);
  return names;
}

export type PillClear = 'tag' | 'utag' | 'person' | 'camera' | 'found' | 'missing' | 'share' | 'kind' | 'map' | 'folder' | 'trip' | 'recent' | 'period' | 'dates';

export interface Pill {
  text: string;
  clear: PillClear;
  clearTitle: string;
  title?: string;
}

/** One pill per filter in force, in the top bar's order. */
export function filterPills(f: FiltersInForce): Pill[] {
  const pills: Pill[] = [];
  const b = f.backend;
  if (b.tag) pills.push({ text: `Auto tagged “${capitalise(b.tag)}”`, clear: 'tag', clearTitle: 'Clear tag' });
  if (b.utag === 'picked') pills.push({ text: 'Picked ★', clear: 'utag', clearTitle: 'Show all photos again' });
  else if (userTagName(b.utag)) pills.push({ text: `Tagged “${userTagName(b.utag)}”`, clear: 'utag', clearTitle: 'Clear tag' });
  if (b.person != null) pills.push({ text: `Person “${f.personName ?? 'Unnamed person'}”`, clear: 'person', clearTitle: 'Clear person' });
  if (b.camera != null) pills.push({ text: `Camera “${cameraLabel(b.camera)}”`, clear: 'camera', clearTitle: 'Clear camera' });
  if (b.find) {
    // Words typed in the search box are kept by the back end; a find of Ask Moxel leaves none.
    const title = b.find_text != null ? `What the search for “${b.find_text}” found in the pictures` : 'What Ask Moxel found';
    pills.push({ text: `Found: ${f.foundLabel || 'photos'}`, title, clear: 'found', clearTitle: 'Clear the found photos' });
  }
  if (b.missing === 'location') pills.push({ text: 'No location', clear: 'missing', clearTitle: 'Show items with or without a location' });
  if (b.share === 'new') pills.push({ text: 'New, not yet synced', clear: 'share', clearTitle: 'Stop showing only the new items' });
  else if (b.share === 'private') pills.push({ text: 'Private', clear: 'share', clearTitle: 'Stop showing only the private items' });
  if (f.kind) pills.push({ text: f.kind === 'photo' ? 'Photos only' : 'Videos only', clear: 'kind', clearTitle: 'Show photos and videos' });
  if (f.mapArea) pills.push({ text: 'In the map area', clear: 'map', clearTitle: 'Show everything, not just the map area' });
  if (f.folderName !== null) pills.push({ text: `Folder “${f.folderName}”`, clear: 'folder', clearTitle: 'Clear folder' });
  if (f.tripLabel !== null) pills.push({ text: `Trip “${f.tripLabel}”`, clear: 'trip', clearTitle: 'Clear trip' });
  const period = periodOf(f.period);
  if (period) pills.push({ text: `Showing only ${period.label}`, clear: 'period', clearTitle: 'Show all dates' });
  else if (f.recentDays !== null) pills.push({ text: recentLabel(f.recentDays), clear: 'recent', clearTitle: 'Show all dates' });
  else {
    const dates = datesInForce(f);
    if (dates) pills.push({ text: `Showing only ${dates}`, clear: 'dates', clearTitle: 'Show all dates' });
  }
  return pills;
}

// ---- Filter sets ----

export interface MatchState {
  backend: ActiveFilters;
  recentDays: number | null; // while the recent filter is on
  period: string | null;
  trip: number | null;
  since: number | null;
  until: number | null;
  folderId: number | null;
  kind: MediaKind | null;
  mapArea: boolean;
}

const orNull = <T>(v: T | undefined | null): T | null => (v === undefined ? null : v);

/** The first set whose filter matches the filters in force, or null. */
export function activeFilterSet(sets: readonly FilterSet[], s: MatchState): number | null {
  const b = s.backend;
  if (b.missing || b.share || b.find || s.mapArea) return null;
  for (const set of sets) {
    const f = set.filter ?? {};
    const days = orNull(f.recent_days);
    const dates =
      days !== null
        ? s.recentDays === days
        : s.recentDays === null && s.period === null && s.trip === null && orNull(f.since) === s.since && orNull(f.until) === s.until;
    if (
      dates &&
      orNull(f.tag) === orNull(b.tag) &&
      orNull(f.person) === orNull(b.person) &&
      orNull(f.camera) === orNull(b.camera) &&
      orNull(f.utag) === orNull(b.utag) &&
      orNull(f.folder_id) === s.folderId &&
      orNull(f.kind) === s.kind
    )
      return set.id;
  }
  return null;
}

/** The name for a slideshow made from a set: the set's name, or with " 2", " 3", … until free. */
export function freeSlideshowName(name: string, taken: readonly string[]): string {
  const lower = new Set(taken.map((t) => t.toLowerCase()));
  if (!lower.has(name.toLowerCase())) return name;
  for (let n = 2; ; n++) if (!lower.has(`${name} ${n}`.toLowerCase())) return `${name} ${n}`;
}

/** Moves items whose count is zero (and which are not active) after the others, keeping the order. */
export function zerosLast<T>(items: readonly T[], count: (t: T) => number | null, active: (t: T) => boolean): T[] {
  const live = items.filter((t) => count(t) !== 0 || active(t));
  const dead = items.filter((t) => count(t) === 0 && !active(t));
  return [...live, ...dead];
}

/**
 * A trip's destination from the localities of its stops (in stop order, with their days): several
 * countries name up to three of them; else up to three towns joined by arrows, the three with the
 * most days when there are more.
 */
export function tripDestination(stops: ReadonlyArray<{ locality: string | null; days: number }>): string {
  const parsed: Array<{ town: string; country: string | null; days: number }> = [];
  for (const s of stops) {
    if (!s.locality) continue;
    const parts = s.locality.split(',').map((p) => p.trim()).filter((p) => p !== '');
    if (parts.length === 0) continue;
    parsed.push({ town: parts[0], country: parts.length >= 2 ? parts[parts.length - 1] : null, days: s.days });
  }
  if (parsed.length === 0) return '';
  const countries = [...new Set(parsed.map((p) => p.country).filter((c): c is string => c !== null))];
  if (countries.length > 1) {
    const shown = countries.slice(0, 3).join(', ');
    return countries.length > 3 ? `${shown} +${countries.length - 3} more` : shown;
  }
  const towns: Array<{ town: string; days: number; first: number }> = [];
  parsed.forEach((p, i) => {
    const t = towns.find((x) => x.town === p.town);
    if (t) t.days += p.days;
    else towns.push({ town: p.town, days: p.days, first: i });
  });
  if (towns.length <= 3) return towns.map((t) => t.town).join(' → ');
  const top = [...towns].sort((a, b) => b.days - a.days || a.first - b.first).slice(0, 3);
  const inOrder = towns.filter((t) => top.includes(t));
  return `${inOrder.map((t) => t.town).join(' → ')} +${towns.length - 3} more`;
}

/** The stops whose places are looked up: at most 8, those with the most days (ties in stop order). */
export function stopsToName<T extends { days: number }>(stops: readonly T[], most = 8): number[] {
  return stops
    .map((s, i) => ({ i, days: s.days }))
    .sort((a, b) => b.days - a.days || a.i - b.i)
    .slice(0, most)
    .map((x) => x.i)
    .sort((a, b) => a - b);
}
