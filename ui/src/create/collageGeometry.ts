// The pure computations of the Collage tool: page sizes, pixel sizes, how a photo sits in its
// frame, placing, moving and resizing frames, filling free space, snapping, templates and the
// automatic Layout. Every rectangle is in fractions of the page's width and height, (0, 0) at the
// top left. The crop rule is the back end's, so the page on screen previews what is saved.
import { groupDigits } from '../format/format';

export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface PageSize {
  id: string;
  label: string;
  w: number; // millimetres, portrait (w ≤ h)
  h: number;
}

export interface PageGroup {
  label: string;
  sizes: PageSize[];
}

export type Units = 'in' | 'cm';

/** What the page rules read of the collage document. */
export interface PageDoc {
  paper: string;
  units: Units;
  customW: number;
  customH: number;
  landscape: boolean;
  dpi: number | null;
}

export const MIN_SIDE = 0.05;
export const MAX_PIXELS = 16384;
export const MAX_LAYOUT = 24;
export const LOW_DPI = 100;
export const SNAP_PX = 6;
const UNKNOWN_SHAPE = 1.5;
const EPS = 1e-9;

const inch = (w: number, h: number): PageSize => ({ id: `${w}x${h}in`, label: `${w} × ${h} in`, w: w * 25.4, h: h * 25.4 });
const cm = (w: number, h: number): PageSize => ({ id: `${w}x${h}cm`, label: `${w} × ${h} cm`, w: w * 10, h: h * 10 });

const INCH_GROUP: PageGroup = {
  label: 'Prints (inches)',
  sizes: [
    ...[[4, 6], [5, 7], [8, 10], [8, 12], [11, 14], [12, 18], [16, 20], [16, 24], [20, 24], [20, 30], [24, 36], [30, 40]].map(
      ([w, h]) => inch(w, h),
    ),
    { id: 'letter', label: 'Letter', w: 215.9, h: 279.4 },
  ],
};
const CM_GROUP: PageGroup = {
  label: 'Prints (cm)',
  sizes: [[10, 15], [13, 18], [15, 20], [20, 30], [30, 40], [40, 50], [50, 70], [60, 90], [70, 100]].map(([w, h]) => cm(w, h)),
};
const POSTER_GROUP: PageGroup = {
  label: 'Posters and frames',
  sizes: [
    { id: 'a4', label: 'A4', w: 210, h: 297 },
    { id: 'a3', label: 'A3', w: 297, h: 420 },
    { id: 'a2', label: 'A2', w: 420, h: 594 },
    { id: 'a1', label: 'A1', w: 594, h: 841 },
    { id: 'a0', label: 'A0', w: 841, h: 1189 },
    { id: '61x91cm', label: '61 × 91 cm (frame)', w: 610, h: 910 },
  ],
};
const SQUARE_GROUP: PageGroup = { label: 'Square (books, calendars)', sizes: [inch(8, 8), inch(12, 12), cm(20, 20), cm(30, 30)] };

export function pageGroups(inchLocale: boolean): PageGroup[] {
  return inchLocale ? [INCH_GROUP, CM_GROUP, POSTER_GROUP, SQUARE_GROUP] : [CM_GROUP, INCH_GROUP, POSTER_GROUP, SQUARE_GROUP];
}

const ALL_SIZES = new Map([INCH_GROUP, CM_GROUP, POSTER_GROUP, SQUARE_GROUP].flatMap((g) => g.sizes).map((s) => [s.id, s]));

export const isListedPaper = (id: string): boolean => ALL_SIZES.has(id);

export const pageById = (id: string): PageSize | null => ALL_SIZES.get(id) ?? null;

/** `in` for Letter and the inch sizes, `cm` for the rest, none for a custom size. */
export function paperUnits(id: string): Units | null {
  if (id === 'custom') return null;
  return id === 'letter' || id.endsWith('in') ? 'in' : 'cm';
}

/** W × H in millimetres, as oriented. */
export function pageSizeMm(doc: PageDoc): { w: number; h: number } {
  let a: number, b: number;
  if (doc.paper === 'custom') {
    a = doc.customW * 10;
    b = doc.customH * 10;
  } else {
    const size = ALL_SIZES.get(doc.paper) ?? ALL_SIZES.get('20x30cm')!;
    a = size.w;
    b = size.h;
  }
  const short = Math.min(a, b), long = Math.max(a, b);
  return doc.landscape ? { w: long, h: short } : { w: short, h: long };
}

export function defaultDpi(page: { w: number; h: number }): number {
  return Math.max(page.w, page.h) >= 594 ? 150 : 300;
}

export function pageDpi(doc: PageDoc): number {
  return doc.dpi ?? defaultDpi(pageSizeMm(doc));
}

export function pixelSize(wMm: number, hMm: number, dpi: number): { w: number; h: number } {
  return { w: Math.max(1, Math.round((wMm / 25.4) * dpi)), h: Math.max(1, Math.round((hMm / 25.4) * dpi)) };
}

export function pageRefusal(wMm: number, hMm: number, dpi: number): string | null {
  if (!(wMm > 0) || !(hMm > 0)) return 'Give the page a width and a height.';
  const px = pixelSize(wMm, hMm, dpi);
  if (Math.max(px.w, px.h) > MAX_PIXELS)
    return `That page would be ${groupDigits(px.w)} × ${groupDigits(px.h)} pixels; the longest side can be at most ${groupDigits(MAX_PIXELS)}. Choose a smaller page or a lower resolution.`;
  return null;
}

export function pageSummary(doc: PageDoc): string {
  const page = pageSizeMm(doc);
  const dpi = pageDpi(doc);
  const px = pixelSize(page.w, page.h, dpi);
  let size: string;
  if (doc.paper === 'custom') {
    size =
      doc.units === 'in'
        ? `${+(doc.customW / 2.54).toFixed(2)} × ${+(doc.customH / 2.54).toFixed(2)} in`
        : `${doc.customW} × ${doc.customH} cm`;
  } else {
    size = (ALL_SIZES.get(doc.paper) ?? ALL_SIZES.get('20x30cm')!).label;
  }
  return `${size} · ${doc.landscape ? 'landscape' : 'portrait'} · ${groupDigits(px.w)} × ${groupDigits(px.h)} px · ${dpi} dpi`;
}

// --- the photo in its frame ---------------------------------------------------------------------

export const clamp = (v: number, lo: number, hi: number): number => Math.min(hi, Math.max(lo, v));
const clampZoom = (zoom: number): number => (Number.isFinite(zoom) ? clamp(zoom, 1, 4) : 1);

export interface Placement {
  scale: number;
  width: number;
  height: number;
  left: number; // offset of the photo's edge from the box's edge (0 or less)
  top: number;
  overflowW: number;
  overflowH: number;
}

/** The photo covers the box without distortion; the focus says which part of the overflow shows. */
export function placePhoto(
  photoW: number,
  photoH: number,
  boxW: number,
  boxH: number,
  fx: number,
  fy: number,
  zoom: number,
): Placement {
  const scale = Math.max(boxW / photoW, boxH / photoH) * clampZoom(zoom);
  const width = photoW * scale, height = photoH * scale;
  const overflowW = Math.max(0, width - boxW), overflowH = Math.max(0, height - boxH);
  return { scale, width, height, left: -overflowW * fx, top: -overflowH * fy, overflowW, overflowH };
}

export interface Crop {
  x: number;
  y: number;
  w: number;
  h: number;
}

/** The crop in photo pixels, exactly as the back end renders it. */
export function cropFor(f: number, v: number, m: number, n: number, fx: number, fy: number, zoom: number): Crop {
  f = Math.max(1, f);
  v = Math.max(1, v);
  m = Math.max(1, m);
  n = Math.max(1, n);
  let w: number, h: number;
  if (f * n > m * v) {
    w = clamp(Math.floor((v * m) / n), 1, f);
    h = v;
  } else {
    w = f;
    h = clamp(Math.floor((f * n) / m), 1, v);
  }
  const z = clampZoom(zoom);
  w = clamp(Math.round(w / z), 1, w);
  h = clamp(Math.round(h / z), 1, h);
  return { x: Math.round((f - w) * clamp(fx, 0, 1)), y: Math.round((v - h) * clamp(fy, 0, 1)), w, h };
}

/** Dots per inch the photo prints at in its frame. */
export function effectiveDpi(
  photoW: number,
  photoH: number,
  frame: Rect & { fx: number; fy: number; zoom: number },
  page: { w: number; h: number },
): number {
  const wMm = Math.max(0.01, frame.w * page.w), hMm = Math.max(0.01, frame.h * page.h);
  const px = (mm: number) => Math.max(1, Math.round((mm / 25.4) * 1000));
  const crop = cropFor(photoW, photoH, px(wMm), px(hMm), frame.fx, frame.fy, frame.zoom);
  return crop.w / (wMm / 25.4);
}

/** Dragging the photo inside its frame: it follows the pointer. */
export function panFocus(
  start: { fx: number; fy: number },
  dx: number,
  dy: number,
  overflow: { w: number; h: number },
): { fx: number; fy: number } {
  return {
    fx: overflow.w > 0 ? clamp(start.fx - dx / overflow.w, 0, 1) : start.fx,
    fy: overflow.h > 0 ? clamp(start.fy - dy / overflow.h, 0, 1) : start.fy,
  };
}

// --- placing frames -------------------------------------------------------------------------------

export const photoShape = (w: number | null | undefined, h: number | null | undefined): number =>
  w && h && w > 0 && h > 0 ? w / h : UNKNOWN_SHAPE;

/** A frame of the photo's shape and a quarter of the page's area, centred on the point. */
export function newFrame(shape: number, page: { w: number; h: number }, centre: { x: number; y: number }): Rect {
  const r = shape > 0 && Number.isFinite(shape) ? shape : UNKNOWN_SHAPE;
  let w = Math.sqrt((0.25 * r * page.h) / page.w);
  let h = (w * page.w) / (r * page.h);
  const larger = Math.max(w, h);
  if (larger > 1) {
    w /= larger;
    h /= larger;
  }
  w = Math.max(MIN_SIDE, w);
  h = Math.max(MIN_SIDE, h);
  return { x: clamp(centre.x - w / 2, 0, 1 - w), y: clamp(centre.y - h / 2, 0, 1 - h), w, h };
}

const overlaps = (a: Rect, b: Rect): boolean =>
  a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;

/** The first free place from the top left in steps of 0.05, or the middle of the page. */
export function freeSpot(frames: Rect[], size: { w: number; h: number }): { x: number; y: number } {
  for (let row = 0; row * 0.05 <= 1 - size.h + EPS; row++) {
    const y = row * 0.05;
    for (let col = 0; col * 0.05 <= 1 - size.w + EPS; col++) {
      const x = col * 0.05;
      const at = { x: Math.min(x, 1 - size.w), y: Math.min(y, 1 - size.h), w: size.w, h: size.h };
      if (!frames.some((f) => overlaps(at, f))) return { x: Math.max(0, at.x), y: Math.max(0, at.y) };
    }
  }
  return { x: (1 - size.w) / 2, y: (1 - size.h) / 2 };
}

/** The frontmost frame holding the point, edges included; -1 for none. */
export function hitTest(frames: Rect[], point: { x: number; y: number }): number {
  for (let i = frames.length - 1; i >= 0; i--) {
    const f = frames[i];
    if (point.x >= f.x && point.x <= f.x + f.w && point.y >= f.y && point.y <= f.y + f.h) return i;
  }
  return -1;
}

export function moveRect(rect: Rect, dx: number, dy: number): Rect {
  return { ...rect, x: clamp(rect.x + dx, 0, 1 - rect.w), y: clamp(rect.y + dy, 0, 1 - rect.h) };
}

/** Several frames move together, as far as the outermost ones stay on the page. */
export function moveRects(rects: Rect[], dx: number, dy: number): Rect[] {
  if (rects.length === 0) return [];
  const left = Math.min(...rects.map((r) => r.x)), right = Math.max(...rects.map((r) => r.x + r.w));
  const top = Math.min(...rects.map((r) => r.y)), bottom = Math.max(...rects.map((r) => r.y + r.h));
  const mx = clamp(dx, -left, 1 - right), my = clamp(dy, -top, 1 - bottom);
  return rects.map((r) => ({ ...r, x: r.x + mx, y: r.y + my }));
}

export type Handle = 'n' | 's' | 'e' | 'w' | 'nw' | 'ne' | 'se' | 'sw';
export const HANDLES: Handle[] = ['nw', 'n', 'ne', 'e', 'se', 's', 'sw', 'w'];

export function resizeRect(start: Rect, handle: Handle, dx: number, dy: number, pageShape: number, keepShape: boolean): Rect {
  let left = start.x, right = start.x + start.w, top = start.y, bottom = start.y + start.h;
  if (!keepShape || handle.length === 1) {
    if (handle.includes('w')) left = clamp(left + dx, 0, right - MIN_SIDE);
    if (handle.includes('e')) right = clamp(right + dx, left + MIN_SIDE, 1);
    if (handle.includes('n')) top = clamp(top + dy, 0, bottom - MIN_SIDE);
    if (handle.includes('s')) bottom = clamp(bottom + dy, top + MIN_SIDE, 1);
    return { x: left, y: top, w: right - left, h: bottom - top };
  }
  const p = pageShape;
  const a = (start.w * p) / start.h;
  const rightHand = handle.includes('e'), lower = handle.includes('s');
  const smallest = Math.max(MIN_SIDE, (MIN_SIDE * a) / p);
  const across = rightHand ? 1 - start.x : start.x + start.w;
  const down = ((lower ? 1 - start.y : start.y + start.h) * a) / p;
  const w = clamp(rightHand ? start.w + dx : start.w - dx, smallest, Math.max(smallest, Math.min(across, down)));
  const h = (w * p) / a;
  return { x: rightHand ? start.x : right - w, y: lower ? start.y : bottom - h, w, h };
}

// --- filling free space -----------------------------------------------------------------------------

/** The largest rectangle of the frame's shape that holds the anchor and keeps a gap from the others. */
export function fillSpace(
  rect: Rect,
  others: Rect[],
  page: { w: number; h: number },
  gap: number,
  anchor: { x: number; y: number },
): Rect | null {
  const q = rect.h / rect.w;
  const gx = gap / page.w, gy = gap / page.h;
  const obstacles = others.map((o) => ({ x: o.x - gx, y: o.y - gy, w: o.w + 2 * gx, h: o.h + 2 * gy }));
  const ux0 = gx / 2, ux1 = 1 - gx / 2, uy0 = gy / 2, uy1 = 1 - gy / 2;
  if (anchor.x < ux0 - EPS || anchor.x > ux1 + EPS || anchor.y < uy0 - EPS || anchor.y > uy1 + EPS) return null;
  if (!(q > 0) || !Number.isFinite(q)) return null;
  const fitAt = (t: number): Rect | null => {
    const th = t * q;
    if (t > ux1 - ux0 + EPS || th > uy1 - uy0 + EPS) return null;
    const xs = [ux0, ux1 - t, anchor.x - t / 2, ...obstacles.flatMap((o) => [o.x + o.w, o.x - t])];
    const ys = [uy0, uy1 - th, anchor.y - th / 2, ...obstacles.flatMap((o) => [o.y + o.h, o.y - th])];
    let best: Rect | null = null;
    let bestD = Infinity;
    for (const x of xs) {
      if (x < ux0 - EPS || x + t > ux1 + EPS || anchor.x < x - EPS || anchor.x > x + t + EPS) continue;
      for (const y of ys) {
        if (y < uy0 - EPS || y + th > uy1 + EPS || anchor.y < y - EPS || anchor.y > y + th + EPS) continue;
        const c = { x, y, w: t, h: th };
        if (obstacles.some((o) => c.x < o.x + o.w - EPS && o.x < c.x + c.w - EPS && c.y < o.y + o.h - EPS && o.y < c.y + c.h - EPS))
          continue;
        const d = (x + t / 2 - anchor.x) ** 2 + (y + th / 2 - anchor.y) ** 2;
        if (d < bestD) {
          bestD = d;
          best = c;
        }
      }
    }
    return best;
  };
  const smallest = Math.max(MIN_SIDE, MIN_SIDE / q);
  const atSmallest = fitAt(smallest);
  if (!atSmallest) return null;
  const largest = Math.min(ux1 - ux0, (uy1 - uy0) / q);
  if (largest < smallest) return atSmallest;
  let lo = smallest, hi = largest;
  for (let i = 0; i < 28 && hi - lo > 0.000001; i++) {
    const mid = (lo + hi) / 2;
    if (fitAt(mid)) lo = mid;
    else hi = mid;
  }
  if (hi - lo < 0.000001) {
    const top = fitAt(hi);
    if (top) return top;
  }
  return fitAt(lo) ?? atSmallest;
}

// --- snapping ---------------------------------------------------------------------------------------

export interface Guide {
  axis: 'x' | 'y';
  at: number; // position on the axis
  from: number; // extent across
  to: number;
  gapMm?: number;
}

export interface SnapOptions {
  others: Rect[];
  page: { w: number; h: number }; // millimetres
  margin: number; // millimetres
  toPage: boolean;
  toFrames: boolean;
  shownW: number; // displayed page size in pixels
  shownH: number;
}

type Edge = 'start' | 'middle' | 'end';
interface Target {
  at: number;
  from: number;
  to: number;
  gapMm?: number;
}

function axisParts(r: Rect, axis: 'x' | 'y') {
  return axis === 'x' ? { s: r.x, l: r.w, cs: r.y, cl: r.h } : { s: r.y, l: r.h, cs: r.x, cl: r.w };
}

function targetsFor(rect: Rect, axis: 'x' | 'y', edge: Edge, o: SnapOptions): Target[] {
  const size = axis === 'x' ? o.page.w : o.page.h;
  const me = axisParts(rect, axis);
  const out: Target[] = [];
  if (o.toPage) {
    const m = o.margin / size;
    const at = edge === 'start' ? [0, m] : edge === 'end' ? [1, 1 - m] : [0.5];
    for (const a of at) out.push({ at: a, from: 0, to: 1 });
  }
  if (o.toFrames) {
    for (const other of o.others) {
      const p = axisParts(other, axis);
      const at = edge === 'start' ? p.s : edge === 'end' ? p.s + p.l : p.s + p.l / 2;
      out.push({ at, from: Math.min(me.cs, p.cs), to: Math.max(me.cs + me.cl, p.cs + p.cl) });
    }
    if (edge !== 'middle') {
      const gaps = new Set<number>();
      if (o.margin > 0) gaps.add(+((2 * o.margin) / size).toFixed(4));
      for (const a of o.others)
        for (const b of o.others) {
          if (a === b) continue;
          const pa = axisParts(a, axis), pb = axisParts(b, axis);
          if (!(pa.cs < pb.cs + pb.cl && pb.cs < pa.cs + pa.cl)) continue;
          const spacing = pb.s - (pa.s + pa.l);
          if (spacing > 0.0001) gaps.add(+spacing.toFixed(4));
        }
      for (const other of o.others) {
        const p = axisParts(other, axis);
        if (!(p.cs < me.cs + me.cl && me.cs < p.cs + p.cl)) continue;
        for (const g of gaps) {
          const at = edge === 'start' ? p.s + p.l + g : p.s - g;
          out.push({ at, from: Math.min(me.cs, p.cs), to: Math.max(me.cs + me.cl, p.cs + p.cl), gapMm: +(g * size).toFixed(1) });
        }
      }
    }
  }
  return out;
}

function snapAxis(rect: Rect, axis: 'x' | 'y', edges: Edge[], o: SnapOptions): { shift: number; guides: Guide[] } {
  const limit = SNAP_PX / Math.max(1, axis === 'x' ? o.shownW : o.shownH);
  const me = axisParts(rect, axis);
  const candidates: { shift: number; t: Target }[] = [];
  for (const edge of edges) {
    const pos = edge === 'start' ? me.s : edge === 'end' ? me.s + me.l : me.s + me.l / 2;
    for (const t of targetsFor(rect, axis, edge, o)) if (Math.abs(t.at - pos) <= limit) candidates.push({ shift: t.at - pos, t });
  }
  if (candidates.length === 0) return { shift: 0, guides: [] };
  let best = candidates[0].shift;
  for (const c of candidates) if (Math.abs(c.shift) < Math.abs(best)) best = c.shift;
  const guides: Guide[] = [];
  for (const c of candidates) {
    if (Math.abs(c.shift - best) > 0.000001) continue;
    if (guides.some((g) => Math.abs(g.at - c.t.at) < 1e-9 && g.gapMm === c.t.gapMm)) continue;
    guides.push({ axis, at: c.t.at, from: c.t.from, to: c.t.to, ...(c.t.gapMm !== undefined ? { gapMm: c.t.gapMm } : {}) });
  }
  return { shift: best, guides };
}

export function snapMove(rect: Rect, o: SnapOptions): { rect: Rect; guides: Guide[] } {
  const edges: Edge[] = ['start', 'middle', 'end'];
  const out = { ...rect };
  const guides: Guide[] = [];
  const x = snapAxis(rect, 'x', edges, o);
  if (rect.x + x.shift >= -EPS && rect.x + rect.w + x.shift <= 1 + EPS) {
    out.x = rect.x + x.shift;
    guides.push(...x.guides);
  }
  const y = snapAxis(rect, 'y', edges, o);
  if (rect.y + y.shift >= -EPS && rect.y + rect.h + y.shift <= 1 + EPS) {
    out.y = rect.y + y.shift;
    guides.push(...y.guides);
  }
  return { rect: out, guides };
}

export function snapResize(rect: Rect, handle: Handle, o: SnapOptions): { rect: Rect; guides: Guide[] } {
  let left = rect.x, right = rect.x + rect.w, top = rect.y, bottom = rect.y + rect.h;
  const guides: Guide[] = [];
  const tryEdge = (axis: 'x' | 'y', edge: 'start' | 'end') => {
    const s = snapAxis(rect, axis, [edge], o);
    if (s.shift === 0 && s.guides.length === 0) return;
    if (axis === 'x' && edge === 'start') {
      const v = left + s.shift;
      if (v < -EPS || right - v < MIN_SIDE - EPS) return;
      left = v;
    } else if (axis === 'x') {
      const v = right + s.shift;
      if (v > 1 + EPS || v - left < MIN_SIDE - EPS) return;
      right = v;
    } else if (edge === 'start') {
      const v = top + s.shift;
      if (v < -EPS || bottom - v < MIN_SIDE - EPS) return;
      top = v;
    } else {
      const v = bottom + s.shift;
      if (v > 1 + EPS || v - top < MIN_SIDE - EPS) return;
      bottom = v;
    }
    guides.push(...s.guides);
  };
  if (handle.includes('w')) tryEdge('x', 'start');
  if (handle.includes('e')) tryEdge('x', 'end');
  if (handle.includes('n')) tryEdge('y', 'start');
  if (handle.includes('s')) tryEdge('y', 'end');
  return { rect: { x: left, y: top, w: right - left, h: bottom - top }, guides };
}

// --- templates and Layout ---------------------------------------------------------------------------

/** Cells one gap apart, and half a gap from the page's edges. */
export function fitTemplate(cells: Rect[], page: { w: number; h: number }, gap: number): Rect[] {
  const gx = gap / page.w, gy = gap / page.h;
  return cells.map((c) => {
    const w = Math.max(MIN_SIDE, c.w - gx), h = Math.max(MIN_SIDE, c.h - gy);
    return { x: Math.min(c.x + gx / 2, 1 - w), y: Math.min(c.y + gy / 2, 1 - h), w, h };
  });
}

export function mulberry32(state: number): () => number {
  let a = state | 0;
  return () => {
    a = (a + 0x6d2b79f5) | 0;
    let t = Math.imul(a ^ (a >>> 15), 1 | a);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function layoutRows(rows: number[][], shapes: number[], page: { w: number; h: number }, a: number): Rect[] {
  const out: Rect[] = new Array(shapes.length);
  const uw = Math.max(1, page.w - a), uh = Math.max(1, page.h - a);
  const rowWidth = rows.map((r) => Math.max(1, uw - (r.length - 1) * a));
  const rowSum = rows.map((r) => r.reduce((s, i) => s + shapes[i], 0));
  const natural = rows.map((_, k) => rowWidth[k] / rowSum[k]);
  const naturalSum = natural.reduce((s, v) => s + v, 0);
  const forRows = Math.max(rows.length, uh - (rows.length - 1) * a);
  let y = a / 2;
  rows.forEach((r, k) => {
    const rh = (forRows * natural[k]) / naturalSum;
    let x = a / 2;
    for (const i of r) {
      const w = (rowWidth[k] * shapes[i]) / rowSum[k];
      out[i] = { x: x / page.w, y: y / page.h, w: w / page.w, h: rh / page.h };
      x += w + a;
    }
    y += rh + a;
  });
  return out;
}

/** The automatic arrangement: rows of photos, the best three of each photo order in turn. */
export function layout(sizes: { w: number | null; h: number | null }[], page: { w: number; h: number }, gap: number, presses: number): Rect[] {
  const photos = sizes.slice(0, MAX_LAYOUT);
  const n = photos.length;
  if (n === 0) return [];
  const v = Math.min(3, n);
  const seed = Math.floor(presses / v);
  const order = photos.map((_, i) => i);
  if (seed !== 0) {
    const random = mulberry32(seed * 7919);
    for (let i = n - 1; i >= 1; i--) {
      const j = Math.floor(random() * (i + 1));
      [order[i], order[j]] = [order[j], order[i]];
    }
  }
  const shapes = order.map((i) => photoShape(photos[i].w, photos[i].h));
  const total = shapes.reduce((s, x) => s + x, 0);
  const splits: number[][][] = [];
  const seen = new Set<string>();
  for (let r = 1; r <= n; r++) {
    const rows: number[][] = Array.from({ length: r }, () => []);
    let before = 0;
    shapes.forEach((s, i) => {
      rows[Math.min(r - 1, Math.floor(((before + s / 2) / total) * r))].push(i);
      before += s;
    });
    const kept = rows.filter((row) => row.length > 0);
    const key = JSON.stringify(kept);
    if (seen.has(key)) continue;
    seen.add(key);
    splits.push(kept);
  }
  const scored = splits.map((rows) => {
    const rects = layoutRows(rows, shapes, page, gap);
    const score =
      rects.reduce((s, r, i) => {
        const c = (r.w * page.w) / (r.h * page.h);
        return s + Math.min(c / shapes[i], shapes[i] / c);
      }, 0) / n;
    return { rects, score };
  });
  const ranked = scored.map((s, i) => ({ ...s, i })).sort((a, b) => b.score - a.score || a.i - b.i);
  const chosen = ranked[(presses % v) % ranked.length].rects;
  const out: Rect[] = new Array(n);
  order.forEach((original, position) => (out[original] = chosen[position]));
  return out;
}

/** The preview's drawing metrics of a frame on the displayed page. */
export function drawingMetrics(
  frameW: number,
  frameH: number,
  scale: number,
  cornerMm: number,
  borderMm: number,
  shownShortSide: number,
): { radius: number; border: number; shadow: number } {
  const shorter = Math.min(frameW, frameH);
  return {
    radius: Math.min(cornerMm * scale, shorter / 2),
    border: Math.max(0, Math.min(borderMm * scale, (shorter - 1) / 2)),
    shadow: 0.015 * shownShortSide,
  };
}
