// The Photomosaic tool's pure part: its settings document, the picture's size and the page check,
// the arguments of a draft or build, and the texts of the job window, the bar and the status line.
import type { BuiltInfo, DraftArgs, MosaicDraft, SourceArg } from '../api/mosaic';
import type { BrowseQuery } from '../api/query';
import { countText, groupDigits, localDayText } from '../format/format';
import { isInchLocale } from './collageDoc';
import { pageById, pageGroups, type PageGroup, type PageSize } from './collageGeometry';

// The paper sizes and the inch rule are the collage's: one list for every made page.
export type PaperSize = PageSize;
export type PaperGroup = PageGroup;

export const usesInches = (language: string): boolean => isInchLocale([language]);

export const paperGroups = (language: string): PaperGroup[] => pageGroups(usesInches(language));

export const paperById = (id: string): PaperSize | null => pageById(id);

export const defaultPaper = (language: string) => (usesInches(language) ? '8x10in' : '20x30cm');

export interface MosaicSettings {
  v: 1;
  target: number | null;
  focusX: number;
  focusY: number;
  zoom: number;
  paper: string;
  landscape: boolean;
  tileMm: number;
  source: string;
  gap: number;
  blend: number;
}

export function defaultMosaicSettings(language: string): MosaicSettings {
  return { v: 1, target: null, focusX: 0.5, focusY: 0.5, zoom: 1, paper: defaultPaper(language), landscape: false, tileMm: 15, source: 'filtered', gap: 8, blend: 0 };
}

const num = (v: unknown, lo: number, hi: number, fallback: number): number =>
  typeof v === 'number' && Number.isFinite(v) ? Math.min(hi, Math.max(lo, v)) : fallback;

export function normaliseSource(v: unknown): string {
  if (v === 'picked' || v === 'filtered') return v;
  if (v === 'library' || v === 'browse') return 'filtered';
  if (typeof v === 'string' && v.startsWith('tag:') && v.length > 4) return v;
  return 'filtered';
}

/** The stored document read as settings; anything unreadable takes its default. */
export function normaliseMosaicDoc(text: string | null, language: string): MosaicSettings {
  const d = defaultMosaicSettings(language);
  let o: Record<string, unknown> = {};
  try {
    const parsed: unknown = text === null ? null : JSON.parse(text);
    if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) o = parsed as Record<string, unknown>;
  } catch {
    // Not JSON: every default.
  }
  const gap = typeof o.gap === 'number' && Number.isFinite(o.gap) ? Math.min(50, Math.max(1, Math.round(o.gap))) : d.gap;
  return {
    v: 1,
    target: typeof o.target === 'number' && Number.isInteger(o.target) ? o.target : null,
    focusX: num(o.focusX, 0, 1, d.focusX),
    focusY: num(o.focusY, 0, 1, d.focusY),
    zoom: num(o.zoom, 1, 4, d.zoom),
    paper: o.paper === 'original' || (typeof o.paper === 'string' && paperById(o.paper)) ? (o.paper as string) : d.paper,
    landscape: typeof o.landscape === 'boolean' ? o.landscape : d.landscape,
    tileMm: num(o.tileMm, 3, 100, d.tileMm),
    source: normaliseSource(o.source),
    gap,
    blend: num(o.blend, 0, 1, d.blend),
  };
}

export interface PictureSize {
  wMm: number;
  hMm: number;
  dpi: number;
}

export function pictureSize(s: MosaicSettings, targetSize: { width: number; height: number } | null, language: string): PictureSize {
  if (s.paper === 'original' && targetSize && targetSize.width > 0 && targetSize.height > 0)
    return { wMm: (targetSize.width * 25.4) / 300, hMm: (targetSize.height * 25.4) / 300, dpi: 300 };
  const paper = paperById(s.paper) ?? paperById(defaultPaper(language))!;
  let w = Math.min(paper.w, paper.h);
  let h = Math.max(paper.w, paper.h);
  if (s.landscape) [w, h] = [h, w];
  return { wMm: w, hMm: h, dpi: Math.max(w, h) >= 594 ? 150 : 300 };
}

/** Why the page cannot be made, or null. */
export function pageCheck(size: PictureSize): string | null {
  const px = (mm: number) => Math.max(1, Math.round((mm / 25.4) * size.dpi));
  if (!(size.wMm > 0) || !(size.hMm > 0)) return 'Give the page a width and a height.';
  const w = px(size.wMm);
  const h = px(size.hMm);
  if (Math.max(w, h) > 16384)
    return `That page would be ${groupDigits(w)} × ${groupDigits(h)} pixels; the longest side can be at most ${groupDigits(16384)}. Choose a smaller page or a lower resolution.`;
  return null;
}

export function sourceArg(source: string, query: BrowseQuery | null): SourceArg {
  if (source === 'picked') return { which: 'picked' };
  if (source.startsWith('tag:')) return { which: 'tag', tag: source.slice(4) };
  const q = query;
  return {
    which: 'browse',
    order: q?.order ?? null,
    folder_id: q?.folderId ?? null,
    kind: q?.kind ?? null,
    bounds: q?.bounds ?? null,
    max_id: q?.maxId ?? null,
    since: q?.since ?? null,
    until: q?.until ?? null,
    search: q?.search ?? null,
  };
}

export function draftArgs(s: MosaicSettings, target: number | null, size: PictureSize, source: SourceArg): DraftArgs | null {
  if (target === null || pageCheck(size) !== null) return null;
  return {
    source,
    target,
    focus_x: s.focusX,
    focus_y: s.focusY,
    zoom: s.zoom,
    paper_w_mm: size.wMm,
    paper_h_mm: size.hMm,
    dpi: size.dpi,
    tile_mm: s.tileMm,
    gap: s.gap,
    blend: s.blend,
  };
}

/** The arguments a picture was built from, as JSON beside the key the build answered. */
export interface BuiltFrom {
  key: string;
  args: string;
}

export const builtFromArgs = (built: BuiltInfo, args: DraftArgs): BuiltFrom => ({ key: built.key, args: JSON.stringify(args) });

// A draft follows the settings, so its key says whether the picture matches them. Without one (Final
// pressed first) the picture is current while the settings still give the arguments it was built from.
export function builtIsCurrent(draft: MosaicDraft | null, built: BuiltInfo | null, from: BuiltFrom | null = null, args: DraftArgs | null = null): boolean {
  if (!built) return false;
  if (draft) return draft.key === built.key;
  return from !== null && args !== null && from.key === built.key && from.args === JSON.stringify(args);
}

export interface MosaicJob {
  kind: 'index' | 'build';
  done: number;
  total: number;
  external: boolean;
}

export function jobText(job: MosaicJob): string {
  if (job.total <= 0) return job.kind === 'build' ? 'Choosing a photo for every tile…' : 'Looking for photos that have not been prepared…';
  if (job.kind === 'build')
    return job.done >= job.total ? 'Writing the picture and the views for zooming…' : `Placing photos: ${groupDigits(job.done)} of ${groupDigits(job.total)}`;
  return `${groupDigits(job.done)} of ${groupDigits(job.total)} photos prepared`;
}

export function barSummary(view: 'draft' | 'built', building: boolean, draft: MosaicDraft | null, built: BuiltInfo | null): string {
  if (building) return '';
  if (view === 'built' && built) {
    let text = `Final · ${groupDigits(built.width)} × ${groupDigits(built.height)} px · ${built.dpi} dpi`;
    if (built.cols > 0 && built.rows > 0) text += ` · ${countText(built.cols * built.rows, 'tile')} (${built.cols} × ${built.rows})`;
    if (draft && !builtIsCurrent(draft, built)) text += ' · out of date';
    return text;
  }
  if (draft) return `Quick draft · ${countText(draft.tiles, 'tile')} (${draft.cols} × ${draft.rows})`;
  return '';
}

export function draftLines(draft: MosaicDraft, gap: number): string[] {
  let first = `${countText(draft.tiles, 'tile')} from ${countText(draft.photos, 'photo')}.`;
  if (draft.tiles > draft.photos) first += ' Some photos will repeat.';
  const lines = [first];
  if (draft.gap_used === 0) lines.push('There are too few photos to keep repeats apart.');
  else if (draft.gap_used < gap)
    lines.push(`There are not enough photos to keep repeats ${gap} tiles apart: they are at least ${countText(draft.gap_used, 'tile')} apart.`);
  if (draft.skipped > 0) lines.push(`${countText(draft.skipped, 'photo')} could not be read and ${draft.skipped === 1 ? 'was' : 'were'} left out.`);
  return lines;
}

export function todayName(now = new Date()): string {
  return `mosaic_${localDayText(now)}`;
}

/** The JSON of two settings compared with the target left out (the history's equality). */
export function sameSettings(a: MosaicSettings, b: MosaicSettings): boolean {
  return JSON.stringify({ ...a, target: null }) === JSON.stringify({ ...b, target: null });
}
