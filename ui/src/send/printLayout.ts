// The Print tool's pages: papers, grids and captions, laid out in millimetres.
import type { PhotoRow } from '../api/records';
import { fileName } from '../format/format';

export const PAPERS = [
  { id: 'a4', label: 'A4', w: 210, h: 297 },
  { id: 'letter', label: 'Letter', w: 215.9, h: 279.4 },
  { id: '4x6', label: '4 × 6 in', w: 101.6, h: 152.4 },
  { id: '5x7', label: '5 × 7 in', w: 127, h: 177.8 },
] as const;
export type PaperId = (typeof PAPERS)[number]['id'];

export const PER_PAGE = [1, 2, 4, 6] as const;
export type PerPage = (typeof PER_PAGE)[number];

const PORTRAIT_GRID: Record<PerPage, [number, number]> = { 1: [1, 1], 2: [1, 2], 4: [2, 2], 6: [2, 3] };

/** How much shorter than the paper a printed sheet is drawn, so that it never spills onto a second page. */
export const PRINT_SLACK_MM = 0.5;
export const PX_PER_MM = 3.7795;

export interface Sheet {
  w: number;
  h: number;
  cols: number;
  rows: number;
  gap: number;
  margin: number;
}

export function usedMargin(v: unknown): number {
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN;
  return Number.isFinite(n) ? Math.min(30, Math.max(0, n)) : 0;
}

export function sheetFor(paper: PaperId, landscape: boolean, perPage: PerPage, margin: unknown): Sheet {
  const p = PAPERS.find((x) => x.id === paper) ?? PAPERS[0];
  const [c, r] = PORTRAIT_GRID[perPage];
  return {
    w: landscape ? p.h : p.w,
    h: landscape ? p.w : p.h,
    cols: landscape ? r : c,
    rows: landscape ? c : r,
    gap: perPage > 1 ? 4 : 0,
    margin: usedMargin(margin),
  };
}

export function pagesOf<T>(photos: T[], perPage: number): T[][] {
  const pages: T[][] = [];
  for (let i = 0; i < photos.length; i += perPage) pages.push(photos.slice(i, i + perPage));
  return pages;
}

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
const two = (n: number) => String(n).padStart(2, '0');

/** The file name, " · " and the taken time read on the UTC calendar. */
export function captionOf(photo: Pick<PhotoRow, 'path' | 'taken_at'>): string {
  let when = 'Unknown';
  if (photo.taken_at !== null) {
    const d = new Date(photo.taken_at * 1000);
    when = `${d.getUTCDate()} ${MONTHS[d.getUTCMonth()]} ${d.getUTCFullYear()}, ${two(d.getUTCHours())}:${two(d.getUTCMinutes())}`;
  }
  return `${fileName(photo.path)} · ${when}`;
}

export const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;
