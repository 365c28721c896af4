// The Slideshow tool's texts and list rules: the summary line, the filter description, free
// names and the moves of the strip.
import type { LiveFilter, Slideshow } from '../api/slideshows';
import { countText } from '../format/format';

/** "12 photos · 1 min": the count and how long it takes to see them all. */
export function slideshowSummary(count: number, seconds: number): string {
  if (count === 0) return 'no photos yet';
  const t = count * seconds;
  let time: string;
  if (t < 60) time = `${t} s`;
  else if (t < 3600) {
    const m = Math.floor(t / 60);
    const r = t % 60;
    time = r === 0 ? `${m} min` : `${m} min ${r} s`;
  } else time = `${Math.floor(t / 3600)} h ${Math.round((t % 3600) / 60)} min`;
  return `${countText(count, 'photo')} · ${time}`;
}

const MONTHS_LONG = { month: 'long', year: 'numeric', timeZone: 'UTC' } as const;
const DAY_SHORT = { day: 'numeric', month: 'short', timeZone: 'UTC' } as const;
const DAY_SHORT_YEAR = { ...DAY_SHORT, year: 'numeric' } as const;

function utc(seconds: number): Date {
  return new Date(seconds * 1000);
}

/** The date range of a filter on the UTC calendar. */
export function dateRangeText(since: number | null, until: number | null): string | null {
  if (since !== null && until !== null) {
    const a = utc(since);
    const last = utc(until - 1);
    const y = a.getUTCFullYear();
    if (since === Date.UTC(y, 0, 1) / 1000 && until === Date.UTC(y + 1, 0, 1) / 1000) return String(y);
    const m = a.getUTCMonth();
    if (since === Date.UTC(y, m, 1) / 1000 && until === Date.UTC(y, m + 1, 1) / 1000)
      return new Intl.DateTimeFormat(undefined, MONTHS_LONG).format(a);
    const first = new Intl.DateTimeFormat(undefined, a.getUTCFullYear() === last.getUTCFullYear() ? DAY_SHORT : DAY_SHORT_YEAR).format(a);
    return `${first} to ${new Intl.DateTimeFormat(undefined, DAY_SHORT_YEAR).format(last)}`;
  }
  if (since !== null) return `from ${new Intl.DateTimeFormat(undefined, DAY_SHORT_YEAR).format(utc(since))}`;
  if (until !== null) return `until ${new Intl.DateTimeFormat(undefined, DAY_SHORT_YEAR).format(utc(until - 1))}`;
  return null;
}

/** What a live filter shows, in a few words. */
export function filterDescription(
  filter: LiveFilter | null,
  personName: (id: number) => string | null,
  folderName: (id: number) => string | null,
): string {
  if (!filter) return 'everything';
  if (filter.label && filter.label.trim() !== '') return filter.label.trim();
  const parts: string[] = [];
  if (filter.person !== null) parts.push(personName(filter.person) ?? 'a person');
  if (filter.tag) parts.push(filter.tag);
  if (filter.utag) parts.push(filter.utag);
  if (filter.camera !== null) {
    if (filter.camera.startsWith('vendor:')) parts.push(filter.camera.slice(7) || 'other cameras');
    else parts.push(filter.camera);
  }
  if (filter.folder_id !== null) parts.push(folderName(filter.folder_id) ?? 'a folder');
  if (filter.kind) parts.push(filter.kind === 'video' ? 'videos' : 'photos');
  const dates = dateRangeText(filter.since, filter.until);
  if (dates) parts.push(dates);
  if (filter.bounds) parts.push('on the map');
  return parts.length === 0 ? 'everything' : parts.join(', ');
}

function sameName(a: string, b: string): boolean {
  return a.trim().toLowerCase() === b.trim().toLowerCase();
}

export function nameTaken(name: string, shows: readonly Slideshow[], except: number | null = null): boolean {
  return shows.some((s) => s.id !== except && sameName(s.name, name));
}

/** The set's name, or with " 2", " 3", … while a slideshow has it. */
export function freeSetName(name: string, shows: readonly Slideshow[]): string {
  if (!nameTaken(name, shows)) return name;
  for (let n = 2; ; n++) if (!nameTaken(`${name} ${n}`, shows)) return `${name} ${n}`;
}

/** "Trip copy", then "Trip copy 2", … */
export function copyName(name: string, shows: readonly Slideshow[]): string {
  const base = `${name} copy`;
  if (!nameTaken(base, shows)) return base;
  for (let n = 2; ; n++) if (!nameTaken(`${base} ${n}`, shows)) return `${base} ${n}`;
}

/** The order after moving `id` to position `p`: the ones before p without it, it, the rest. */
export function moveTo(ids: readonly number[], id: number, p: number): number[] {
  const before = ids.slice(0, p).filter((x) => x !== id);
  const after = ids.slice(p).filter((x) => x !== id);
  return [...before, id, ...after];
}

export function sameOrder(a: readonly number[], b: readonly number[]): boolean {
  return a.length === b.length && a.every((x, i) => x === b[i]);
}

/** How the head of "Photos to add" names where the list comes from. */
export function addSourceLabel(source: string): string {
  if (source === 'picked') return 'Picked';
  if (source === 'filtered') return 'Filtered';
  if (source === 'current') return 'the current photo';
  if (source.startsWith('tag:')) return `the tag “${source.slice(4)}”`;
  return source;
}
