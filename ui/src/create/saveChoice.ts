// The Save window's pure part: remembered choices, the starting state, the checks and the
// SaveChoice handed to the caller's save action.
import type { SaveChoice, SaveFormatId } from '../api/edits';
import { parentFolder } from '../format/format';

export const SAVE_FORMATS: { id: SaveFormatId; label: string; tip: string }[] = [
  { id: 'jpg', label: 'JPEG', tip: 'A small file that suits photos. You can choose how much detail to keep.' },
  { id: 'png', label: 'PNG', tip: 'A sharp file with nothing lost, bigger than a JPEG.' },
  { id: 'gif', label: 'GIF', tip: 'A file some sites and apps ask for.' },
  { id: 'webp', label: 'WebP', tip: 'A small file with nothing lost, which newer sites and apps read.' },
];

export type Where = 'beside' | 'pictures' | 'other';

export interface SavePrefs {
  where: Where;
  other: string;
  format: SaveFormatId;
  quality: number;
  today: boolean;
  show: boolean;
}

const isFormat = (v: unknown): v is SaveFormatId => v === 'jpg' || v === 'png' || v === 'gif' || v === 'webp';

export function normQuality(v: unknown): number {
  if (typeof v !== 'number' || !Number.isFinite(v)) return 92;
  return Math.min(100, Math.max(1, Math.round(v)));
}

export function normSavePrefs(v: unknown): SavePrefs {
  const o = (v && typeof v === 'object' ? v : {}) as Record<string, unknown>;
  return {
    where: o.where === 'beside' || o.where === 'pictures' || o.where === 'other' ? o.where : 'beside',
    other: typeof o.other === 'string' ? o.other : '',
    format: isFormat(o.format) ? o.format : 'jpg',
    quality: normQuality(o.quality),
    today: o.today === true,
    show: o.show === true,
  };
}

/** The folder beside the original; none for a cloud item or without an original. */
export function besideFolder(original: string | null): string | null {
  if (!original || original.startsWith('cloud://')) return null;
  return parentFolder(original) || null;
}

export function formatOfPath(path: string): SaveFormatId {
  const m = /\.([^.\\/]+)$/.exec(path);
  const ext = m ? m[1].toLowerCase() : '';
  return ext === 'png' || ext === 'gif' || ext === 'webp' ? ext : 'jpg';
}

export interface SaveStart {
  where: Where;
  format: SaveFormatId;
  quality: number;
  today: boolean;
  show: boolean;
  other: string;
}

export function startingState(prefs: SavePrefs, original: string | null): SaveStart {
  let where = prefs.where;
  if (where === 'beside' && !besideFolder(original)) where = 'pictures';
  if (where === 'other' && !prefs.other) where = 'pictures';
  return {
    where,
    format: original ? formatOfPath(original) : prefs.format,
    quality: prefs.quality,
    today: original ? prefs.today : false,
    show: prefs.show,
    other: prefs.other,
  };
}

export function folderInForce(where: Where, beside: string | null, pictures: string | null, other: string): string | null {
  if (where === 'beside') return beside;
  if (where === 'pictures') return pictures;
  return other || null;
}

/** The first failing check, as the tip of the disabled Save button. */
export function saveBlocker(name: string, folder: string | null): string | null {
  if (name.trim() === '') return 'Type a name for the picture.';
  if (!folder) return 'Choose a folder to save in.';
  return null;
}

const two = (n: number) => String(n).padStart(2, '0');

/** The local time in the form of an EXIF date. */
export function exifNow(d: Date = new Date()): string {
  return `${d.getFullYear()}:${two(d.getMonth() + 1)}:${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

export function makeSaveChoice(s: {
  where: Where;
  folder: string;
  name: string;
  format: SaveFormatId;
  quality: number;
  today: boolean;
  hasOriginal: boolean;
  tag: string | null;
  inLibrary: boolean;
  show: boolean;
  now?: Date;
}): SaveChoice {
  return {
    dir: s.where === 'beside' ? null : s.folder,
    name: s.name.trim(),
    format: s.format,
    quality: normQuality(s.quality),
    today: s.hasOriginal && s.today ? exifNow(s.now) : null,
    tag: (s.tag ?? '').trim(),
    library: s.inLibrary,
    show: s.inLibrary && s.show,
  };
}

/** What is remembered after a save: the format only without an original, today only with one. */
export function rememberedAfterSave(before: SavePrefs, s: SaveStart, hasOriginal: boolean): SavePrefs {
  return {
    where: s.where,
    other: s.other,
    format: hasOriginal ? before.format : s.format,
    quality: normQuality(s.quality),
    today: hasOriginal ? s.today : before.today,
    show: s.show,
  };
}
