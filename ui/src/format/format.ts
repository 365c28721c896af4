// Texts shared by every view: counts, sizes, rates, times, dates, places and folder names.

const grouping = new Intl.NumberFormat(undefined, { maximumFractionDigits: 0 });

export function groupDigits(n: number): string {
  return grouping.format(n);
}

export function countText(n: number, singular: string, plural = `${singular}s`): string {
  return `${groupDigits(n)} ${n === 1 ? singular : plural}`;
}

const KB = 1024;
const MB = KB * 1024;
const GB = MB * 1024;

export function formatSize(bytes: number): string {
  if (bytes < KB) return `${bytes} B`;
  if (bytes < MB) return `${(bytes / KB).toFixed(1)} KB`;
  if (bytes < GB) return `${(bytes / MB).toFixed(1)} MB`;
  return `${(bytes / GB).toFixed(1)} GB`;
}

export function formatSpeed(bytesPerSecond: number): string {
  return `${formatSize(bytesPerSecond)}/s`;
}

export function formatRate(perSecond: number, unit: string): string {
  if (perSecond >= 10) return `${Math.round(perSecond)} ${unit}/s`;
  if (perSecond >= 1) return `${perSecond.toFixed(1)} ${unit}/s`;
  return `${Math.round(perSecond * 60)} ${unit}/min`;
}

export function formatTimeLeft(seconds: number): string {
  if (seconds < 60) return 'under a minute';
  const minutes = Math.round(seconds / 60);
  if (minutes < 60) return `about ${minutes} min`;
  const h = Math.floor(minutes / 60);
  const m = minutes % 60;
  return m === 0 || h >= 10 ? `about ${h} h` : `about ${h} h ${m} min`;
}

const two = (n: number) => String(n).padStart(2, '0');

/** The day of `d` on the local calendar as YYYY-MM-DD, as the default names of saved files carry it. */
export function localDayText(d: Date): string {
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
}

export function formatDuration(ms: number | null | undefined): string {
  if (ms == null || !Number.isFinite(ms) || ms < 0) return '';
  const total = Math.floor(ms / 1000);
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  return h > 0 ? `${h}:${two(m)}:${two(s)}` : `${m}:${two(s)}`;
}

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
const WEEKDAYS = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];

export function formatTakenAt(epochSeconds: number | null | undefined): string {
  if (epochSeconds == null || !Number.isFinite(epochSeconds)) return 'Unknown';
  const d = new Date(epochSeconds * 1000);
  return `${d.getUTCDate()} ${MONTHS[d.getUTCMonth()]} ${d.getUTCFullYear()}, ${two(d.getUTCHours())}:${two(d.getUTCMinutes())}`;
}

export function formatDayHeading(day: string | null | undefined): string {
  if (day == null) return 'Undated';
  const m = /^(-?\d{1,6})-(\d{1,2})-(\d{1,2})$/.exec(day);
  if (!m) return day;
  const [year, month, date] = [Number(m[1]), Number(m[2]), Number(m[3])];
  const d = new Date(Date.UTC(2000, month - 1, date));
  d.setUTCFullYear(year);
  if (d.getUTCFullYear() !== year || d.getUTCMonth() !== month - 1 || d.getUTCDate() !== date) return day;
  return `${WEEKDAYS[d.getUTCDay()]} ${date} ${MONTHS[month - 1]} ${year}`;
}

export function formatCoordinates(lat: number | null | undefined, lon: number | null | undefined): string {
  if (lat == null || lon == null) return '';
  return `${Math.abs(lat).toFixed(4)}° ${lat < 0 ? 'S' : 'N'}, ${Math.abs(lon).toFixed(4)}° ${lon < 0 ? 'W' : 'E'}`;
}

// A path's parts are separated by "/" alone: on Linux "\" is a character of a name like any other.
export function fileName(path: string): string {
  return path.slice(path.lastIndexOf('/') + 1);
}

export function parentFolder(path: string): string {
  const i = path.lastIndexOf('/');
  if (i < 0) return '';
  // The root keeps its separator: "/" rather than "".
  return i === 0 ? '/' : path.slice(0, i);
}

function components(path: string): string[] {
  return path.split(/\/+/).filter((c) => c !== '');
}

export function folderLabel(path: string): string {
  if (path.startsWith('cloud://')) return 'iCloud';
  const parts = components(path);
  return parts.length > 0 ? parts[parts.length - 1] : path;
}

/** The folder's label, lengthened with parent folders until no other folder of the list shares it. */
export function shortFolderLabel(path: string, all: readonly string[]): string {
  const others = all.filter((p) => p !== path);
  const label = folderLabel(path);
  if (!others.some((p) => folderLabel(p) === label)) return label;
  const mine = components(path);
  const theirs = others.map(components);
  for (let n = 2; n <= mine.length; n++) {
    const tail = mine.slice(-n).join('/');
    if (!theirs.some((c) => c.slice(-n).join('/') === tail)) return mine.slice(-n).join(' › ');
  }
  return path;
}

export function middleEllipsis(text: string, n: number): string {
  const chars = Array.from(text);
  if (chars.length <= n) return text;
  const head = Math.ceil((n - 1) / 2);
  const tail = n - 1 - head;
  return `${chars.slice(0, head).join('')}…${tail > 0 ? chars.slice(-tail).join('') : ''}`;
}

export function capitalise(text: string): string {
  return text.charAt(0).toUpperCase() + text.slice(1);
}

const MILE_REGIONS = new Set(['US', 'GB', 'LR', 'MM']);
export const KM_PER_MILE = 1.609344;

export function distanceUnit(language: string): 'mi' | 'km' {
  let region: string | undefined;
  try {
    // A language without a region ("en") has the region it most likely means ("US").
    region = new Intl.Locale(language).maximize().region;
  } catch {
    region = language.split(/[-_]/)[1]?.toUpperCase();
  }
  return region && MILE_REGIONS.has(region) ? 'mi' : 'km';
}

export function kmToShown(km: number, unit: 'mi' | 'km'): number {
  return unit === 'mi' ? Math.round((km / KM_PER_MILE) * 10) / 10 : km;
}

export function shownToKm(value: number, unit: 'mi' | 'km'): number {
  return unit === 'mi' ? value * KM_PER_MILE : value;
}

/** "photo", "video" or "item" after the listing's kind. */
export function kindWord(kind: 'photo' | 'video' | null): string {
  return kind ?? 'item';
}
