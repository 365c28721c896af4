// The collage document the tool keeps in the library's settings: its defaults, how a stored text is
// read back (every field checked, a bad one takes its default), and the back end's SaveArgs of it.
import type { SaveArgs } from '../api/collage';
import {
  clamp,
  drawingMetrics,
  fillSpace,
  fitTemplate,
  freeSpot,
  hitTest,
  isListedPaper,
  moveRect,
  moveRects,
  newFrame,
  pageDpi,
  pageSizeMm,
  panFocus,
  photoShape,
  placePhoto,
  resizeRect,
  snapMove,
  snapResize,
  type Guide,
  type Handle,
  type Placement,
  type Rect,
  type Units,
} from './collageGeometry';

export interface CollageFrame {
  id: string;
  photo: number;
  x: number;
  y: number;
  w: number;
  h: number;
  fx: number;
  fy: number;
  zoom: number;
}

export interface CollageDoc {
  v: 1;
  paper: string;
  units: Units;
  customW: number;
  customH: number;
  landscape: boolean;
  dpi: number | null;
  background: string;
  gap: number;
  corner: number;
  border: number;
  borderColour: string;
  shadow: boolean;
  snap: boolean;
  snapPage: boolean;
  snapFrames: boolean;
  snapFill: boolean;
  template: string | null;
  frames: CollageFrame[];
}

const INCH_REGIONS = new Set(['US', 'CA', 'MX', 'PH']);

function regionOf(tag: string): string | null {
  try {
    const region = new Intl.Locale(tag).region;
    if (region) return region.toUpperCase();
  } catch {
    // not a locale the platform can parse: look for the region by hand
  }
  const m = /[-_]([A-Za-z]{2})(?:$|[-_.@])/.exec(tag);
  return m ? m[1].toUpperCase() : null;
}

/** Whether page sizes default to inches: the region of the first preferred language naming one. */
export function isInchLocale(languages: readonly string[]): boolean {
  for (const tag of languages) {
    const region = regionOf(tag);
    if (region) return INCH_REGIONS.has(region);
  }
  return false;
}

export function defaultDoc(inchLocale: boolean): CollageDoc {
  return {
    v: 1,
    paper: inchLocale ? '8x10in' : '20x30cm',
    units: inchLocale ? 'in' : 'cm',
    customW: 40,
    customH: 60,
    landscape: false,
    dpi: null,
    background: '#ffffff',
    gap: 4,
    corner: 0,
    border: 0,
    borderColour: '#ffffff',
    shadow: false,
    snap: true,
    snapPage: true,
    snapFrames: true,
    snapFill: true,
    template: null,
    frames: [],
  };
}

const COLOUR = /^#[0-9a-fA-F]{6}$/;
const num = (v: unknown, lo: number, hi: number, fallback: number): number =>
  typeof v === 'number' && Number.isFinite(v) ? clamp(v, lo, hi) : fallback;
const bool = (v: unknown, fallback: boolean): boolean => (typeof v === 'boolean' ? v : fallback);
const colour = (v: unknown, fallback: string): string => (typeof v === 'string' && COLOUR.test(v) ? v.toLowerCase() : fallback);

function readFrame(raw: unknown, index: number, used: Set<string>): CollageFrame | null {
  if (typeof raw !== 'object' || raw === null) return null;
  const f = raw as Record<string, unknown>;
  if (typeof f.photo !== 'number' || !Number.isFinite(f.photo)) return null;
  let id = typeof f.id === 'string' && f.id !== '' ? f.id : `f${index}`;
  if (used.has(id)) id = `f${index}`;
  while (used.has(id)) id = `${id}_`;
  used.add(id);
  const w = num(f.w, 0.05, 1, 0.25), h = num(f.h, 0.05, 1, 0.25);
  return {
    id,
    photo: f.photo,
    x: num(f.x, 0, 1 - w, 0),
    y: num(f.y, 0, 1 - h, 0),
    w,
    h,
    fx: num(f.fx, 0, 1, 0.5),
    fy: num(f.fy, 0, 1, 0.5),
    zoom: num(f.zoom, 1, 4, 1),
  };
}

/** A stored text (or nothing) as a document; anything unreadable takes the defaults. */
export function readDoc(text: string | null, inchLocale: boolean): CollageDoc {
  const d = defaultDoc(inchLocale);
  if (text === null) return d;
  let raw: unknown;
  try {
    raw = JSON.parse(text);
  } catch {
    return d;
  }
  if (typeof raw !== 'object' || raw === null || Array.isArray(raw)) return d;
  const o = raw as Record<string, unknown>;
  if (o.v !== 1) return d;
  const used = new Set<string>();
  const frames = Array.isArray(o.frames)
    ? o.frames.map((f, i) => readFrame(f, i, used)).filter((f): f is CollageFrame => f !== null)
    : [];
  const dpi = typeof o.dpi === 'number' && Number.isInteger(o.dpi) && o.dpi >= 72 && o.dpi <= 600 ? o.dpi : null;
  return {
    v: 1,
    paper: typeof o.paper === 'string' && (o.paper === 'custom' || isListedPaper(o.paper)) ? o.paper : d.paper,
    units: o.units === 'in' || o.units === 'cm' ? o.units : d.units,
    customW: num(o.customW, 1, 100, d.customW),
    customH: num(o.customH, 1, 100, d.customH),
    landscape: bool(o.landscape, d.landscape),
    dpi,
    background: colour(o.background, d.background),
    gap: num(o.gap, 0, 50, d.gap),
    corner: num(o.corner, 0, 100, d.corner),
    border: num(o.border, 0, 50, d.border),
    borderColour: colour(o.borderColour, d.borderColour),
    shadow: bool(o.shadow, d.shadow),
    snap: bool(o.snap, d.snap),
    snapPage: bool(o.snapPage, d.snapPage),
    snapFrames: bool(o.snapFrames, d.snapFrames),
    snapFill: bool(o.snapFill, d.snapFill),
    template: typeof o.template === 'string' ? o.template : null,
    frames,
  };
}

/** The stored text, its fields in the document's order. */
export function docJson(doc: CollageDoc): string {
  return JSON.stringify({
    v: 1,
    paper: doc.paper,
    units: doc.units,
    customW: doc.customW,
    customH: doc.customH,
    landscape: doc.landscape,
    dpi: doc.dpi,
    background: doc.background,
    gap: doc.gap,
    corner: doc.corner,
    border: doc.border,
    borderColour: doc.borderColour,
    shadow: doc.shadow,
    snap: doc.snap,
    snapPage: doc.snapPage,
    snapFrames: doc.snapFrames,
    snapFill: doc.snapFill,
    template: doc.template,
    frames: doc.frames.map((f) => ({ id: f.id, photo: f.photo, x: f.x, y: f.y, w: f.w, h: f.h, fx: f.fx, fy: f.fy, zoom: f.zoom })),
  });
}

let counter = 0;
export function newFrameId(now = Date.now(), random = Math.random): string {
  counter += 1;
  let tail = '';
  for (let i = 0; i < 4; i++) tail += Math.floor(random() * 36).toString(36);
  return `f${now.toString(36)}${counter.toString(36)}${tail}`;
}

export function saveArgsOf(doc: CollageDoc): SaveArgs {
  const page = pageSizeMm(doc);
  return {
    paper_w_mm: page.w,
    paper_h_mm: page.h,
    dpi: pageDpi(doc),
    background: doc.background,
    corner_mm: doc.corner,
    border_mm: doc.border,
    border_colour: doc.borderColour,
    shadow: doc.shadow,
    frames: doc.frames.map((f) => ({ photo_id: f.photo, x: f.x, y: f.y, w: f.w, h: f.h, focus_x: f.fx, focus_y: f.fy, zoom: f.zoom })),
  };
}

/** The blocking sentence for frames whose photo is gone, or null. */
export function missingPhotosError(count: number, countText: (n: number, one: string) => string): string | null {
  if (count === 0) return null;
  return `${countText(count, 'frame')} show${count === 1 ? 's' : ''} a photo that is no longer in the library. Remove ${count === 1 ? 'it' : 'them'} first.`;
}

/**
 * A template's cells fitted to the page and filled in order with the photos, as new frames; the
 * note says how many were used when photos are left over.
 */
export function templateFrames(
  cells: Rect[],
  photos: number[],
  page: { w: number; h: number },
  gap: number,
  countText: (n: number, one: string) => string,
  makeId: () => string = () => newFrameId(),
): { frames: CollageFrame[]; note: string } {
  const fitted = fitTemplate(cells, page, gap);
  const frames = fitted.slice(0, photos.length).map((rect, i) => ({ id: makeId(), photo: photos[i], ...rect, fx: 0.5, fy: 0.5, zoom: 1 }));
  const note = photos.length > cells.length ? `Moxel used the first ${cells.length === 1 ? 'photo' : countText(cells.length, 'photo')}.` : '';
  return { frames, note };
}

// --- what the tool does to the frames: each takes the frames and gives the new list ----------------

const CENTRED = { fx: 0.5, fy: 0.5, zoom: 1 } as const;
const MAX_ZOOM = 4;
const ZOOM_STEP = 1.1;

/** A new frame showing the photo whole and centred. */
export function frameFor(photo: number, rect: Rect, makeId: () => string = () => newFrameId()): CollageFrame {
  return { id: makeId(), photo, ...rect, ...CENTRED };
}

/** Another photo in the frame at `index`, shown whole and centred. */
export function withPhotoAt(frames: CollageFrame[], index: number, photo: number): CollageFrame[] {
  return frames.map((f, i) => (i === index ? { ...f, photo, ...CENTRED } : f));
}

/** The frames laid over `rects` (one each, in order), each showing its photo whole again. */
export function withRects(frames: CollageFrame[], rects: Rect[]): CollageFrame[] {
  return frames.map((f, i) => ({ ...f, ...rects[i], ...CENTRED }));
}

/** The chosen frames in front of the others (drawn last), or behind them; each keeps its order. */
export function layered(frames: CollageFrame[], chosen: readonly string[], front: boolean): CollageFrame[] {
  const picked = frames.filter((f) => chosen.includes(f.id));
  const rest = frames.filter((f) => !chosen.includes(f.id));
  return front ? [...rest, ...picked] : [...picked, ...rest];
}

/** The frames less the chosen ones, and how many went. */
export function withoutFrames(frames: CollageFrame[], chosen: readonly string[]): { frames: CollageFrame[]; removed: number } {
  const kept = frames.filter((f) => !chosen.includes(f.id));
  return { frames: kept, removed: frames.length - kept.length };
}

/** Two frames trade photos; the moved one goes back to where its drag started. */
export function swappedPhotos(frames: CollageFrame[], movedId: string, otherId: string, movedStart: Rect): CollageFrame[] {
  const moved = frames.find((f) => f.id === movedId);
  const other = frames.find((f) => f.id === otherId);
  if (!moved || !other) return frames;
  return frames.map((f) => {
    if (f.id === moved.id) return { ...f, ...movedStart, photo: other.photo, ...CENTRED };
    if (f.id === other.id) return { ...f, photo: moved.photo, ...CENTRED };
    return f;
  });
}

/** The photo in a frame zoomed in a step (the wheel turned up) or out, from whole up to four times. */
export function zoomedIn(frames: CollageFrame[], id: string, deltaY: number): CollageFrame[] {
  return frames.map((f) => (f.id === id ? { ...f, zoom: Math.min(MAX_ZOOM, Math.max(1, deltaY < 0 ? f.zoom * ZOOM_STEP : f.zoom / ZOOM_STEP)) } : f));
}

/**
 * The frame a photo is added in: its own shape at a quarter of the page, centred on `at` (where it
 * was dropped), or without a place at the first free spot from the top left.
 */
export function addedFrame(
  frames: CollageFrame[],
  photo: { id: number; width: number | null; height: number | null },
  page: { w: number; h: number },
  at: { x: number; y: number } | null,
  makeId?: () => string,
): CollageFrame {
  let rect = newFrame(photoShape(photo.width, photo.height), page, at ?? { x: 0.5, y: 0.5 });
  if (!at) rect = { ...rect, ...freeSpot(frames, rect) };
  return frameFor(photo.id, rect, makeId);
}

// ---- Drawing a frame ----

/** The page as shown: its width and height on screen in px, and px per mm. */
export interface ShownPage {
  w: number;
  h: number;
  scale: number;
}

/** A frame on screen: its size, corner, border and shadow in px, and where its photo lies inside it. */
export interface FrameLook {
  w: number;
  h: number;
  radius: number;
  border: number;
  shadow: number;
  /** The photo inside the border; null while the photo's size is unknown, when it just covers the frame. */
  place: Placement | null;
}

export function frameLook(
  doc: Pick<CollageDoc, 'corner' | 'border'>,
  f: CollageFrame,
  photo: { width: number | null; height: number | null } | null,
  shown: ShownPage,
): FrameLook {
  const w = f.w * shown.w, h = f.h * shown.h;
  const m = drawingMetrics(w, h, shown.scale, doc.corner, doc.border, Math.min(shown.w, shown.h));
  const inner = { w: Math.max(1, w - 2 * m.border), h: Math.max(1, h - 2 * m.border) };
  const place = photo?.width && photo?.height ? placePhoto(photo.width, photo.height, inner.w, inner.h, f.fx, f.fy, f.zoom) : null;
  return { w, h, ...m, place };
}

/** One frame given a new place (or focus), the others as they are. */
export function withFrame(frames: CollageFrame[], id: string, patch: Partial<CollageFrame>): CollageFrame[] {
  return frames.map((f) => (f.id === id ? { ...f, ...patch } : f));
}

// ---- Dragging on the page ----

/** A drag on the page: chosen frames moved or one resized from where they started, or a photo panned inside its frame. */
export interface FrameDrag {
  kind: 'move' | 'many' | 'resize' | 'pan';
  id: string;
  start: Map<string, Rect>;
  startFocus?: { fx: number; fy: number };
  overflow?: { w: number; h: number };
  handle?: Handle;
}

/** The page as a drag sees it: its size in millimetres and as shown, in pixels. */
export interface DragPage {
  mm: { w: number; h: number };
  shownW: number;
  shownH: number;
}

export interface DragStep {
  frames: CollageFrame[];
  // Where the dragged frame lands when let go here (a free space or a snapped place), and the
  // lines it snapped to.
  landing: Rect | null;
  guides: Guide[];
}

const rectOf = (f: Rect): Rect => ({ x: f.x, y: f.y, w: f.w, h: f.h });

/** The chosen frames after a press on frame `id`; with Shift it joins the choice or leaves it (then nothing is dragged). */
export function pressChoice(selected: readonly string[], id: string, shift: boolean): { selected: string[]; drag: boolean } {
  if (shift) return selected.includes(id) ? { selected: selected.filter((s) => s !== id), drag: false } : { selected: [...selected, id], drag: true };
  return { selected: selected.includes(id) ? [...selected] : [id], drag: true };
}

/** The drag of the chosen frames that a press starts: the one frame, or all of them together. */
/** A press on the photo being cropped pans it inside its frame, as far as it overflows. */
export function panDrag(frame: CollageFrame, place: Placement | null): FrameDrag {
  return {
    kind: 'pan',
    id: frame.id,
    start: new Map(),
    startFocus: { fx: frame.fx, fy: frame.fy },
    overflow: { w: place?.overflowW ?? 0, h: place?.overflowH ?? 0 },
  };
}

export function moveDrag(frames: CollageFrame[], id: string, selected: readonly string[]): FrameDrag {
  const start = new Map(frames.filter((f) => selected.includes(f.id)).map((f) => [f.id, rectOf(f)]));
  return { kind: start.size > 1 ? 'many' : 'move', id, start };
}

/**
 * The frames with the drag moved on by (dxPx, dyPx) screen pixels from its start. A single frame
 * snaps (to free space first, then to the page's and the other frames' edges) unless Alt is held
 * or snapping is off; Shift keeps a resized frame's shape.
 */
export function dragStep(doc: CollageDoc, drag: FrameDrag, dxPx: number, dyPx: number, keys: { alt: boolean; shift: boolean }, page: DragPage): DragStep {
  const dx = dxPx / page.shownW, dy = dyPx / page.shownH;
  if (drag.kind === 'pan') {
    return { frames: withFrame(doc.frames, drag.id, panFocus(drag.startFocus!, dxPx, dyPx, drag.overflow!)), landing: null, guides: [] };
  }
  if (drag.kind === 'many') {
    const ids = [...drag.start.keys()];
    const moved = moveRects(ids.map((id) => drag.start.get(id)!), dx, dy);
    const at = new Map(ids.map((id, i) => [id, moved[i]]));
    return { frames: doc.frames.map((f) => (at.has(f.id) ? { ...f, ...at.get(f.id)! } : f)), landing: null, guides: [] };
  }
  const start = drag.start.get(drag.id)!;
  const others = doc.frames.filter((f) => f.id !== drag.id).map(rectOf);
  const snap = { others, page: page.mm, margin: doc.gap / 2, toPage: doc.snapPage, toFrames: doc.snapFrames, shownW: page.shownW, shownH: page.shownH };
  let rect: Rect;
  let landing: Rect | null = null;
  let guides: Guide[] = [];
  if (drag.kind === 'move') {
    rect = moveRect(start, dx, dy);
    if (!keys.alt && doc.snap) {
      if (doc.snapFill) landing = fillSpace(rect, others, page.mm, doc.gap, { x: rect.x + rect.w / 2, y: rect.y + rect.h / 2 });
      if (!landing && (doc.snapPage || doc.snapFrames)) ({ rect: landing, guides } = snapMove(rect, snap));
    }
  } else {
    rect = resizeRect(start, drag.handle!, dx, dy, page.mm.w / page.mm.h, keys.shift);
    if (!keys.alt && doc.snap) ({ rect: landing, guides } = snapResize(rect, drag.handle!, snap));
  }
  return { frames: withFrame(doc.frames, drag.id, rect), landing, guides };
}

/**
 * The frames when a drag that moved ends at `point`: a single frame let go with Ctrl over another
 * trades photos with it (`swapped`), else it takes its landing place where it has one.
 */
export function dragEnd(
  frames: CollageFrame[],
  drag: FrameDrag,
  point: { x: number; y: number },
  landing: Rect | null,
  swap: boolean,
): { frames: CollageFrame[]; swapped: boolean } | null {
  if (drag.kind === 'move' && swap) {
    const others = frames.filter((f) => f.id !== drag.id);
    const target = hitTest(others, point);
    if (target >= 0) return { frames: swappedPhotos(frames, drag.id, others[target].id, drag.start.get(drag.id)!), swapped: true };
  }
  if (landing && (drag.kind === 'move' || drag.kind === 'resize')) return { frames: withFrame(frames, drag.id, landing), swapped: false };
  return null;
}

export type ListOrder = 'picked' | 'oldest' | 'newest';

/** The list's order as kept in the preferences; anything else is the pick order. */
export function storedListOrder(kept: unknown): ListOrder {
  return kept === 'oldest' || kept === 'newest' ? kept : 'picked';
}

/** The list's width in px as kept in the preferences, within 200 to 800; 400 when none is kept. */
export function storedListWidth(kept: unknown): number {
  return typeof kept === 'number' && Number.isFinite(kept) ? Math.min(800, Math.max(200, kept)) : 400;
}

// ---- Keys and drops ----

export type CollageKeyAction = 'undo' | 'redo' | 'remove' | 'front' | 'back' | 'deselect';

/**
 * What a key does on the page. Ctrl+Z and Ctrl+Y are the tool's own only when no main window's
 * Undo takes them (`ownUndo`); Delete needs a chosen photo.
 */
export function collageKey(e: { key: string; ctrlKey: boolean; metaKey: boolean }, ownUndo: boolean, anySelected: boolean): CollageKeyAction | null {
  if (ownUndo && (e.ctrlKey || e.metaKey) && (e.key === 'z' || e.key === 'y')) return e.key === 'z' ? 'undo' : 'redo';
  if (e.key === 'Delete' || e.key === 'Backspace') return anySelected ? 'remove' : null;
  if (e.key === ']') return 'front';
  if (e.key === '[') return 'back';
  if (e.key === 'Escape') return 'deselect';
  return null;
}

/** A photo dropped from the list: onto a frame with Ctrl it replaces that frame's photo, else it is added. */
export function dropChoice(payload: string, frameIndex: number, ctrl: boolean): { replace: number; photo: number } | { add: number } | null {
  if (!/^\d+$/.test(payload.trim())) return null;
  const photo = Number(payload);
  return ctrl && frameIndex >= 0 ? { replace: frameIndex, photo } : { add: photo };
}

export function selectionText(count: number): string {
  return count === 0 ? 'Click a photo on the page to work on it' : count === 1 ? 'Selected photo' : `${count} photos selected`;
}

/**
 * The tool's list of photos: in pick order (the unpicked after, as they came), or by date with the
 * undated last; ties keep the order the photos came in.
 */
export function listOrder<P extends { id: number; taken_at: number | null }>(photos: P[], order: ListOrder, picked: number[]): P[] {
  const list = photos.map((p, i) => ({ p, i }));
  if (order === 'picked') {
    const at = new Map(picked.map((id, i) => [id, i]));
    const pos = (x: { p: P; i: number }) => at.get(x.p.id) ?? Infinity;
    list.sort((a, b) => pos(a) - pos(b) || a.i - b.i);
  } else {
    const sign = order === 'oldest' ? 1 : -1;
    list.sort((a, b) => {
      const ta = a.p.taken_at, tb = b.p.taken_at;
      if (ta === null || tb === null) return (ta === null ? 1 : 0) - (tb === null ? 1 : 0) || a.i - b.i;
      return sign * (ta - tb) || a.i - b.i;
    });
  }
  return list.map((x) => x.p);
}
