// The Edit tool's pure part: recipes, the preview query, turning and mirroring the crop, and
// the frame on screen that the crop is read from.
import type { Crop, Recipe } from '../api/edits';

export const DEFAULT_RECIPE: Recipe = {
  v: 1,
  turn: 0,
  flip: false,
  crop: null,
  brightness: 0,
  contrast: 0,
  saturation: 0,
  warmth: 0,
  tint: 0,
  mono: false,
};

export const COLOR_KEYS = ['brightness', 'contrast', 'saturation', 'warmth', 'tint'] as const;
export type ColorKey = (typeof COLOR_KEYS)[number];

export const SLIDERS: { key: ColorKey; label: string; group: 'Light' | 'Color' }[] = [
  { key: 'brightness', label: 'Brightness', group: 'Light' },
  { key: 'contrast', label: 'Contrast', group: 'Light' },
  { key: 'saturation', label: 'Saturation', group: 'Color' },
  { key: 'warmth', label: 'Warmth (blue to yellow)', group: 'Color' },
  { key: 'tint', label: 'Tint (green to magenta)', group: 'Color' },
];

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
export const clamp01 = (v: number) => clamp(v, 0, 1);
const finiteOr0 = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

export function normaliseCrop(c: Partial<Crop> | null | undefined): Crop | null {
  if (!c) return null;
  const { x, y, w, h } = c as Crop;
  if (![x, y, w, h].every((n) => typeof n === 'number' && Number.isFinite(n))) return null;
  const cw = clamp(w, 0.02, 1);
  const ch = clamp(h, 0.02, 1);
  const cx = clamp(x, 0, 1 - cw);
  const cy = clamp(y, 0, 1 - ch);
  if (cx <= 0.0005 && cy <= 0.0005 && cw >= 0.9995 && ch >= 0.9995) return null;
  return { x: cx, y: cy, w: cw, h: ch };
}

export function normaliseRecipe(r: Partial<Recipe> | null | undefined): Recipe {
  const src = r ?? {};
  const out: Recipe = { ...DEFAULT_RECIPE };
  out.turn = (((Math.round(finiteOr0(src.turn)) % 4) + 4) % 4) as number;
  out.flip = src.flip === true;
  out.crop = normaliseCrop(src.crop);
  for (const k of COLOR_KEYS) out[k] = clamp(finiteOr0(src[k]), -1, 1) + 0;
  out.mono = src.mono === true;
  return out;
}

export const recipeJson = (r: Recipe) => JSON.stringify(normaliseRecipe(r));
export const DEFAULT_JSON = recipeJson(DEFAULT_RECIPE);
export const changesNothing = (r: Recipe) => recipeJson(r) === DEFAULT_JSON;
export const hasColor = (r: Recipe) => r.mono || COLOR_KEYS.some((k) => r[k] !== 0);

/** round(n × 10000) / 10000 in the shortest form: 0.25, -0.1, 0. */
export function num4(n: number): string {
  const v = Math.round(n * 10000) / 10000;
  return String(Object.is(v, -0) ? 0 : v);
}

export function recipeQuery(r: Recipe, opts: { withCrop: boolean; edge?: number; original?: boolean }): string {
  const parts: string[] = [];
  if (!opts.original) {
    parts.push(`t=${r.turn}`, `f=${r.flip ? 1 : 0}`);
    if (opts.withCrop && r.crop)
      parts.push(`cx=${num4(r.crop.x)}`, `cy=${num4(r.crop.y)}`, `cw=${num4(r.crop.w)}`, `ch=${num4(r.crop.h)}`);
    parts.push(
      `b=${num4(r.brightness)}`,
      `c=${num4(r.contrast)}`,
      `s=${num4(r.saturation)}`,
      `w=${num4(r.warmth)}`,
      `g=${num4(r.tint)}`,
      `m=${r.mono ? 1 : 0}`,
    );
  }
  if (opts.edge !== undefined) parts.push(`e=${opts.edge}`);
  return parts.join('&');
}

export function mainEdge(stageW: number, stageH: number, dpr = 1): number {
  return Math.min(2400, Math.max(600, Math.ceil((Math.max(stageW, stageH) * (dpr || 1)) / 200) * 200));
}

export function cropEdge(frameW: number, frameH: number, dpr = 1): number {
  return Math.min(2400, Math.ceil((Math.max(frameW, frameH) * (dpr || 1)) / 100) * 100);
}

/** Turning right (d 1) or left (d −1): the crop turns with the picture; a mirrored photo counts backwards. */
export function turned(r: Recipe, d: 1 | -1): Recipe {
  let crop = r.crop;
  if (crop) crop = d === 1 ? { x: 1 - crop.y - crop.h, y: crop.x, w: crop.h, h: crop.w } : { x: crop.y, y: 1 - crop.x - crop.w, w: crop.h, h: crop.w };
  const step = r.flip ? -d : d;
  return { ...r, crop, turn: (((r.turn + step) % 4) + 4) % 4 };
}

export function flipped(r: Recipe): Recipe {
  return { ...r, flip: !r.flip, crop: r.crop ? { ...r.crop, x: 1 - r.crop.x - r.crop.w } : null };
}

export interface Rect {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface Frame {
  ratio: number;
  fx: number;
  fy: number;
  zoom: number;
}

/** The largest rectangle of the ratio inside the area, centred. */
export function largestRect(area: Rect, ratio: number): Rect {
  if (!(area.width > 0 && area.height > 0 && ratio > 0)) return { left: area.left, top: area.top, width: 0, height: 0 };
  let width = area.width;
  let height = width / ratio;
  if (height > area.height) {
    height = area.height;
    width = height * ratio;
  }
  return { left: area.left + (area.width - width) / 2, top: area.top + (area.height - height) / 2, width, height };
}

export function photoRatio(size: { width: number | null; height: number | null } | null, turn: number, fallback: number): number {
  if (!size || !size.width || !size.height) return fallback;
  return turn % 2 === 0 ? size.width / size.height : size.height / size.width;
}

export function frameFromRecipe(r: Recipe, p: number): Frame {
  const c = r.crop;
  if (!c) return { ratio: p, fx: 0.5, fy: 0.5, zoom: 1 };
  const ratio = (c.w * p) / c.h;
  const a = p > ratio ? ratio / p : 1;
  return {
    ratio,
    fx: c.w < 1 ? clamp01(c.x / (1 - c.w)) : 0.5,
    fy: c.h < 1 ? clamp01(c.y / (1 - c.h)) : 0.5,
    zoom: clamp(a / c.w, 1, 8),
  };
}

/**
 * The crop (fractions of the photo) that a frame of the given ratio, zoom and focus shows on a photo
 * of `photoAspect` (width over height): at zoom 1 the frame is the largest of its ratio that fits the
 * photo, a zoom shrinks it about the focus, and the focus (0…1 on each axis) places it in the room
 * the photo leaves around it. A frame that shows the whole photo gives no crop.
 */
export function cropFromFrame(frame: Frame, photoAspect: number): Crop | null {
  const zoom = Number.isFinite(frame.zoom) ? clamp(frame.zoom, 1, 8) : 1;
  // A frame wider than the photo spans its whole width, a taller one its whole height.
  const [fittedWidth, fittedHeight] = photoAspect > frame.ratio ? [frame.ratio / photoAspect, 1] : [1, photoAspect / frame.ratio];
  const width = fittedWidth / zoom;
  const height = fittedHeight / zoom;
  return normaliseCrop({ x: (1 - width) * clamp01(frame.fx), y: (1 - height) * clamp01(frame.fy), w: width, h: height });
}

export type Handle = 'nw' | 'n' | 'ne' | 'w' | 'e' | 'sw' | 's' | 'se';

export const HANDLE_NAMES: Record<Handle, string> = {
  nw: 'top left corner',
  n: 'top edge',
  ne: 'top right corner',
  w: 'left edge',
  e: 'right edge',
  sw: 'bottom left corner',
  s: 'bottom edge',
  se: 'bottom right corner',
};

const MIN_SIDE = 40;

/** The frame after dragging a handle to the pointer (clamped to the area), optionally keeping a ratio. */
export function resizeFrame(start: Rect, handle: Handle, px: number, py: number, ratio: number | null, area: Rect): Rect {
  const left0 = start.left, top0 = start.top, right0 = start.left + start.width, bottom0 = start.top + start.height;
  const hasW = handle.includes('w'), hasE = handle.includes('e'), hasN = handle.includes('n'), hasS = handle.includes('s');
  if (ratio === null) {
    let left = left0, right = right0, top = top0, bottom = bottom0;
    if (hasW) left = Math.min(px, right - MIN_SIDE);
    if (hasE) right = Math.max(px, left + MIN_SIDE);
    if (hasN) top = Math.min(py, bottom - MIN_SIDE);
    if (hasS) bottom = Math.max(py, top + MIN_SIDE);
    left = Math.max(left, area.left);
    top = Math.max(top, area.top);
    right = Math.min(right, area.left + area.width);
    bottom = Math.min(bottom, area.top + area.height);
    return { left, top, width: right - left, height: bottom - top };
  }
  const ax = hasW ? right0 : hasE ? left0 : (left0 + right0) / 2;
  const ay = hasN ? bottom0 : hasS ? top0 : (top0 + bottom0) / 2;
  let width: number, height: number;
  if ((hasW || hasE) && (hasN || hasS)) {
    width = Math.max(Math.abs(px - ax), Math.abs(py - ay) * ratio);
    height = width / ratio;
  } else if (hasW || hasE) {
    width = Math.abs(px - ax);
    height = width / ratio;
  } else {
    height = Math.abs(py - ay);
    width = height * ratio;
  }
  const areaRight = area.left + area.width, areaBottom = area.top + area.height;
  const roomX = hasW ? ax - area.left : hasE ? areaRight - ax : 2 * Math.min(ax - area.left, areaRight - ax);
  const roomY = hasN ? ay - area.top : hasS ? areaBottom - ay : 2 * Math.min(ay - area.top, areaBottom - ay);
  const qx = width > 0 ? roomX / width : 1, qy = height > 0 ? roomY / height : 1;
  const k = Math.min(1, qx === 0 ? 1 : qx, qy === 0 ? 1 : qy);
  width *= k;
  height *= k;
  if (width < MIN_SIDE) {
    width = MIN_SIDE;
    height = MIN_SIDE / ratio;
  }
  if (height < MIN_SIDE) {
    height = MIN_SIDE;
    width = MIN_SIDE * ratio;
  }
  const left = hasW ? ax - width : hasE ? ax : ax - width / 2;
  const top = hasN ? ay - height : hasS ? ay : ay - height / 2;
  return { left, top, width, height };
}

export const SIZE_PRESETS: { name: string; ratio: number | null }[] = [
  { name: 'Original', ratio: null },
  { name: 'Square', ratio: 1 },
  { name: '3:2', ratio: 3 / 2 },
  { name: '4:3', ratio: 4 / 3 },
  { name: '16:9', ratio: 16 / 9 },
  { name: '2:3', ratio: 2 / 3 },
  { name: '3:4', ratio: 3 / 4 },
  { name: '9:16', ratio: 9 / 16 },
];

export function signedPercent(v: number): string {
  const n = Math.round(v * 100);
  return n > 0 ? `+${n}` : String(n === 0 ? 0 : n);
}

export function outputSize(size: { width: number | null; height: number | null }, r: Recipe): { w: number; h: number } | null {
  if (!size.width || !size.height) return null;
  let [w, h] = r.turn % 2 ? [size.height, size.width] : [size.width, size.height];
  if (r.crop) [w, h] = [Math.max(1, Math.round(w * r.crop.w)), Math.max(1, Math.round(h * r.crop.h))];
  return { w, h };
}
