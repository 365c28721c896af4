import { describe, expect, it } from 'vitest';
import {
  cropFor,
  effectiveDpi,
  fillSpace,
  fitTemplate,
  freeSpot,
  hitTest,
  layout,
  moveRects,
  newFrame,
  pageDpi,
  pageRefusal,
  pageSizeMm,
  pageSummary,
  panFocus,
  pixelSize,
  placePhoto,
  resizeRect,
  snapMove,
  type PageDoc,
  type Rect,
} from '../src/create/collageGeometry';
import {
  addedFrame,
  collageKey,
  defaultDoc,
  docJson,
  dragEnd,
  dragStep,
  dropChoice,
  frameFor,
  frameLook,
  isInchLocale,
  layered,
  listOrder,
  missingPhotosError,
  moveDrag,
  panDrag,
  pressChoice,
  readDoc,
  saveArgsOf,
  selectionText,
  storedListOrder,
  storedListWidth,
  swappedPhotos,
  templateFrames,
  withFrame,
  withoutFrames,
  withPhotoAt,
  withRects,
  zoomedIn,
  type CollageDoc,
  type CollageFrame,
} from '../src/create/collageDoc';
import { countText } from '../src/format/format';
import { hexToHsv, hsvToHex, readColourCode } from '../src/create/collageColour';
import { shownLength, typedLength } from '../src/create/collageUnits';

const page = (paper: string, extra: Partial<PageDoc> = {}): PageDoc => ({
  paper,
  units: 'cm',
  customW: 40,
  customH: 60,
  landscape: false,
  dpi: null,
  ...extra,
});

const near = (r: Rect, want: Rect, digits = 6) => {
  expect(r.x).toBeCloseTo(want.x, digits);
  expect(r.y).toBeCloseTo(want.y, digits);
  expect(r.w).toBeCloseTo(want.w, digits);
  expect(r.h).toBeCloseTo(want.h, digits);
};

describe('collage page', () => {
  it.each([
    ['a4', {}, 210, 297, 300, 2480, 3508],
    ['a4', { landscape: true }, 297, 210, 300, 3508, 2480],
    ['a2', {}, 420, 594, 150, 2480, 3508],
    ['a4', { dpi: 600 }, 210, 297, 600, 4961, 7016],
    ['8x10in', {}, 203.2, 254, 300, 2400, 3000],
    ['unknown', {}, 200, 300, 300, 2362, 3543],
    ['custom', { customW: 60, customH: 40 }, 400, 600, 150, 2362, 3543],
  ] as const)('%s %o is %d × %d mm at %d dpi, %d × %d px', (paper, extra, w, h, dpi, pw, ph) => {
    const doc = page(paper, extra);
    const mm = pageSizeMm(doc);
    expect(mm.w).toBeCloseTo(w, 6);
    expect(mm.h).toBeCloseTo(h, 6);
    expect(pageDpi(doc)).toBe(dpi);
    expect(pixelSize(mm.w, mm.h, dpi)).toEqual({ w: pw, h: ph });
  });

  it('refuses pages without size or over the longest side', () => {
    expect(pageRefusal(1000, 1000, 600)).toBe(
      'That page would be 23,622 × 23,622 pixels; the longest side can be at most 16,384. Choose a smaller page or a lower resolution.',
    );
    expect(pageRefusal(0, 10, 300)).toBe('Give the page a width and a height.');
    expect(pageRefusal(210, 297, 300)).toBeNull();
  });

  it('summarises the page', () => {
    expect(pageSummary(page('a4'))).toBe('A4 · portrait · 2,480 × 3,508 px · 300 dpi');
    expect(pageSummary(page('custom', { units: 'in', customW: 25.4, customH: 30 }))).toBe(
      '10 × 11.81 in · portrait · 3,000 × 3,543 px · 300 dpi',
    );
    expect(pageSummary(page('custom', { customW: 40, customH: 60, landscape: true }))).toBe(
      '40 × 60 cm · landscape · 3,543 × 2,362 px · 150 dpi',
    );
  });
});

describe('photos in frames', () => {
  it.each([
    [4000, 3000, 1000, 1000, 0.5, 0.5, 1, { x: 500, y: 0, w: 3000, h: 3000 }],
    [4000, 3000, 1000, 1000, 0.5, 0.5, 2, { x: 1250, y: 750, w: 1500, h: 1500 }],
    [4000, 3000, 1000, 1000, 0, 0, 1, { x: 0, y: 0, w: 3000, h: 3000 }],
    [3000, 4000, 400, 200, 0.5, 0.5, 1, { x: 0, y: 1250, w: 3000, h: 1500 }],
    [4000, 3000, 1000, 1000, 3, -2, 9, { x: 3250, y: 0, w: 750, h: 750 }],
  ])('crops %d × %d for a %d × %d frame (focus %d, %d, zoom %d)', (f, v, m, n, fx, fy, zoom, want) => {
    expect(cropFor(f, v, m, n, fx, fy, zoom)).toEqual(want);
  });

  it('places the photo so it covers its box', () => {
    const p = placePhoto(400, 300, 100, 100, 0.5, 0.5, 1);
    expect(p.width).toBeCloseTo(133.333, 3);
    expect(p.left).toBeCloseTo(-16.667, 3);
    expect(p.top).toBe(-0);
    expect(placePhoto(400, 300, 100, 100, 1, 0, 2).left).toBeCloseTo(-166.667, 3);
  });

  it('tells the printed resolution and pans with the pointer', () => {
    // 2400 px across a 4 inch wide frame: 600 dpi.
    expect(effectiveDpi(2400, 1600, { x: 0, y: 0, w: 0.5, h: 0.25, fx: 0.5, fy: 0.5, zoom: 1 }, { w: 203.2, h: 254 })).toBeCloseTo(600, 0);
    expect(panFocus({ fx: 0.5, fy: 0.5 }, 10, -10, { w: 100, h: 0 })).toEqual({ fx: 0.4, fy: 0.5 });
    expect(panFocus({ fx: 0.05, fy: 0.5 }, 10, 0, { w: 100, h: 0 })).toEqual({ fx: 0, fy: 0.5 });
  });
});

describe('placing frames', () => {
  it('makes a new frame of the photo shape with a quarter of the page', () => {
    const f = newFrame(1.5, { w: 300, h: 300 }, { x: 0.5, y: 0.5 });
    expect(f.w).toBeCloseTo(0.612, 3);
    expect(f.h).toBeCloseTo(0.408, 3);
    expect(f.x + f.w / 2).toBeCloseTo(0.5, 9);
    const corner = newFrame(1.5, { w: 300, h: 300 }, { x: 1, y: 0 });
    expect(corner.x + corner.w).toBeCloseTo(1, 9);
    expect(corner.y).toBe(0);
  });

  it('finds the first free spot, or centres', () => {
    expect(freeSpot([], { w: 0.3, h: 0.3 })).toEqual({ x: 0, y: 0 });
    const spot = freeSpot([{ x: 0, y: 0, w: 1, h: 1 }], { w: 0.4, h: 0.2 });
    expect(spot.x).toBeCloseTo(0.3, 9);
    expect(spot.y).toBeCloseTo(0.4, 9);
    const beside = freeSpot([{ x: 0, y: 0, w: 0.5, h: 0.5 }], { w: 0.3, h: 0.3 });
    expect(beside.x).toBeCloseTo(0.5, 9);
    expect(beside.y).toBe(0);
  });

  it('hits the frontmost frame, edges included', () => {
    const frames = [{ x: 0, y: 0, w: 0.5, h: 0.5 }, { x: 0.25, y: 0.25, w: 0.5, h: 0.5 }];
    expect(hitTest(frames, { x: 0.3, y: 0.3 })).toBe(1);
    expect(hitTest(frames, { x: 0.1, y: 0.5 })).toBe(0);
    expect(hitTest(frames, { x: 0.9, y: 0.1 })).toBe(-1);
  });

  it('moves several frames as far as the outermost allow', () => {
    const moved = moveRects([{ x: 0.1, y: 0.1, w: 0.2, h: 0.2 }, { x: 0.6, y: 0.5, w: 0.3, h: 0.2 }], 0.5, -0.5);
    near(moved[1], { x: 0.7, y: 0.4, w: 0.3, h: 0.2 });
    near(moved[0], { x: 0.2, y: 0, w: 0.2, h: 0.2 });
  });

  it.each([
    ['e', 0.1, 0, false, { x: 0.2, y: 0.2, w: 0.4, h: 0.2 }],
    ['w', 0.5, 0, false, { x: 0.45, y: 0.2, w: 0.05, h: 0.2 }],
    ['n', 0, -0.5, false, { x: 0.2, y: 0, w: 0.3, h: 0.4 }],
    ['se', 0.1, 0, true, { x: 0.2, y: 0.2, w: 0.4, h: 0.26666667 }],
    ['nw', -0.1, 0, true, { x: 0.1, y: 0.13333333, w: 0.4, h: 0.26666667 }],
    ['se', 5, 0, true, { x: 0.2, y: 0.2, w: 0.8, h: 0.53333333 }],
  ] as const)('resizes with the %s handle by %d, %d (keep shape %s)', (handle, dx, dy, keep, want) => {
    near(resizeRect({ x: 0.2, y: 0.2, w: 0.3, h: 0.2 }, handle, dx, dy, 1, keep), want);
  });
});

describe('filling and snapping', () => {
  it('fills the largest space of the frame shape around the anchor', () => {
    // Alone on a square page with no gap: the whole width at the frame's shape.
    near(fillSpace({ x: 0.4, y: 0.4, w: 0.2, h: 0.1 }, [], { w: 100, h: 100 }, 0, { x: 0.5, y: 0.5 })!, { x: 0, y: 0.25, w: 1, h: 0.5 }, 5);
    // Beside a frame on the left half, with a 10 mm gap, on a 100 mm page.
    const r = fillSpace({ x: 0.7, y: 0.4, w: 0.2, h: 0.2 }, [{ x: 0, y: 0, w: 0.5, h: 1 }], { w: 100, h: 100 }, 10, { x: 0.8, y: 0.5 })!;
    expect(r.x).toBeCloseTo(0.6, 5);
    expect(r.w).toBeCloseTo(0.35, 5);
    expect(fillSpace({ x: 0, y: 0, w: 0.2, h: 0.2 }, [{ x: 0, y: 0, w: 1, h: 1 }], { w: 100, h: 100 }, 0, { x: 0.5, y: 0.5 })).toBeNull();
    expect(fillSpace({ x: 0, y: 0, w: 0.2, h: 0.2 }, [], { w: 100, h: 100 }, 10, { x: 0.01, y: 0.5 })).toBeNull();
  });

  it('snaps to the page margin and to other frames with guides', () => {
    const options = { others: [{ x: 0.5, y: 0.1, w: 0.3, h: 0.3 }], page: { w: 100, h: 100 }, margin: 2, toPage: true, toFrames: true, shownW: 500, shownH: 500 };
    const s = snapMove({ x: 0.025, y: 0.105, w: 0.2, h: 0.2 }, options);
    expect(s.rect.x).toBeCloseTo(0.02, 9);
    expect(s.rect.y).toBeCloseTo(0.1, 9);
    expect(s.guides.map((g) => g.axis).sort()).toEqual(['x', 'y']);
    const off = snapMove({ x: 0.025, y: 0.105, w: 0.2, h: 0.2 }, { ...options, toPage: false, toFrames: false });
    expect(off.guides).toEqual([]);
    expect(off.rect.x).toBe(0.025);
  });
});

describe('templates and Layout', () => {
  it('fits a full-page cell half a gap inside the page', () => {
    near(fitTemplate([{ x: 0, y: 0, w: 1, h: 1 }], { w: 210, h: 297 }, 4)[0], { x: 2 / 210, y: 2 / 297, w: 1 - 4 / 210, h: 1 - 4 / 297 });
  });

  it('fills a template in order and notes the photos left over', () => {
    const grid = [0, 1].flatMap((r) => [0, 1].map((c) => ({ x: c / 2, y: r / 2, w: 0.5, h: 0.5 })));
    const six = templateFrames(grid, [11, 12, 13, 14, 15, 16], { w: 200, h: 200 }, 0, countText);
    expect(six.frames.map((f) => f.photo)).toEqual([11, 12, 13, 14]);
    expect(six.note).toBe('Moxel used the first 4 photos.');
    near(six.frames[3], { x: 0.5, y: 0.5, w: 0.5, h: 0.5 });
    expect(templateFrames([{ x: 0, y: 0, w: 1, h: 1 }], [1, 2], { w: 200, h: 200 }, 0, countText).note).toBe('Moxel used the first photo.');
    const two = templateFrames(grid, [7, 8], { w: 200, h: 200 }, 0, countText);
    expect(two.frames).toHaveLength(2);
    expect(two.note).toBe('');
  });

  it('lays one photo out over the page less half a gap, whatever the press', () => {
    for (const presses of [0, 1, 5]) near(layout([{ w: 3000, h: 2000 }], { w: 200, h: 300 }, 4, presses)[0], { x: 0.01, y: 2 / 300, w: 0.98, h: 1 - 4 / 300 });
  });

  it('steps through three arrangements, then a shuffled order', () => {
    const five = Array.from({ length: 5 }, (_, i) => ({ w: 1000 + i * 300, h: 1000 }));
    const pageMm = { w: 300, h: 200 };
    const runs = [0, 1, 2, 3].map((k) => JSON.stringify(layout(five, pageMm, 4, k)));
    expect(new Set(runs.slice(0, 3)).size).toBe(3);
    for (const rects of [0, 1, 2, 3].map((k) => layout(five, pageMm, 4, k))) {
      expect(rects).toHaveLength(5);
      for (const r of rects) {
        expect(r.x).toBeGreaterThanOrEqual(0);
        expect(r.x + r.w).toBeLessThanOrEqual(1 + 1e-9);
      }
    }
    expect(layout(Array.from({ length: 30 }, () => ({ w: null, h: null })), pageMm, 4, 0)).toHaveLength(24);
  });
});

describe('collage document', () => {
  it('reads a stored document field by field', () => {
    expect(readDoc('{"v":2}', false)).toEqual(defaultDoc(false));
    expect(readDoc('not json', true)).toEqual(defaultDoc(true));
    const doc = readDoc(
      JSON.stringify({ v: 1, paper: 'a4', dpi: 50, background: '#ABCDEF', gap: 90, frames: [{ photo: 3, w: 2, x: 0.5 }, { photo: 'x' }] }),
      false,
    );
    expect(doc.paper).toBe('a4');
    expect(doc.dpi).toBeNull();
    expect(doc.background).toBe('#abcdef');
    expect(doc.gap).toBe(50);
    expect(doc.frames).toEqual([{ id: 'f0', photo: 3, x: 0, y: 0, w: 1, h: 0.25, fx: 0.5, fy: 0.5, zoom: 1 }]);
    expect(readDoc(docJson(doc), false)).toEqual(doc);
  });

  it('takes inches for the North American and Philippine regions', () => {
    expect(isInchLocale(['en-US'])).toBe(true);
    expect(isInchLocale(['fr', 'fr-CA'])).toBe(true);
    expect(isInchLocale(['en-GB', 'en-US'])).toBe(false);
    expect(isInchLocale(['de_DE'])).toBe(false);
  });

  it('builds the save arguments and the missing-photo sentence', () => {
    const doc = { ...defaultDoc(false), paper: 'a4', landscape: true, frames: [{ id: 'a', photo: 7, x: 0.1, y: 0.2, w: 0.3, h: 0.4, fx: 0, fy: 1, zoom: 2 }] };
    expect(saveArgsOf(doc)).toEqual({
      paper_w_mm: 297, paper_h_mm: 210, dpi: 300, background: '#ffffff', corner_mm: 0, border_mm: 0,
      border_colour: '#ffffff', shadow: false,
      frames: [{ photo_id: 7, x: 0.1, y: 0.2, w: 0.3, h: 0.4, focus_x: 0, focus_y: 1, zoom: 2 }],
    });
    expect(missingPhotosError(1, countText)).toBe('1 frame shows a photo that is no longer in the library. Remove it first.');
    expect(missingPhotosError(2, countText)).toBe('2 frames show a photo that is no longer in the library. Remove them first.');
  });
});

describe('changing the frames', () => {
  const frame = (id: string, photo: number, extra: Partial<CollageFrame> = {}): CollageFrame => ({ id, photo, x: 0, y: 0, w: 0.5, h: 0.5, fx: 0.5, fy: 0.5, zoom: 1, ...extra });
  const a = frame('a', 1, { fx: 0.2, zoom: 2 });
  const b = frame('b', 2, { x: 0.5 });
  const c = frame('c', 3, { y: 0.5, fy: 0.9 });
  const order = (frames: CollageFrame[]) => frames.map((f) => f.id).join('');

  it('layers the chosen frames in front or behind, each keeping its order', () => {
    expect(order(layered([a, b, c], ['a', 'b'], true))).toBe('cab');
    expect(order(layered([a, b, c], ['c', 'b'], false))).toBe('bca');
    expect(withoutFrames([a, b, c], ['b', 'x'])).toEqual({ frames: [a, c], removed: 1 });
  });

  it('shows a new or another photo whole and centred', () => {
    expect(frameFor(9, { x: 0.1, y: 0.2, w: 0.3, h: 0.4 }, () => 'n')).toEqual(frame('n', 9, { x: 0.1, y: 0.2, w: 0.3, h: 0.4 }));
    expect(withPhotoAt([a, b], 0, 7)).toEqual([{ ...a, photo: 7, fx: 0.5, zoom: 1 }, b]);
    expect(withRects([a, c], [{ x: 0, y: 0, w: 1, h: 0.5 }, { x: 0, y: 0.5, w: 1, h: 0.5 }])).toEqual([
      { ...a, w: 1, fx: 0.5, zoom: 1 },
      { ...c, w: 1, fy: 0.5 },
    ]);
    expect(withFrame([a, b], 'b', { x: 0.25 })).toEqual([a, { ...b, x: 0.25 }]);
  });

  it('swaps two photos, the moved frame going back to where its drag started', () => {
    const moved = { ...a, x: 0.4, y: 0.4 };
    expect(swappedPhotos([moved, b, c], 'a', 'c', { x: 0, y: 0, w: 0.5, h: 0.5 })).toEqual([
      { ...a, photo: 3, fx: 0.5, zoom: 1 },
      b,
      { ...c, photo: 1, fy: 0.5 },
    ]);
    expect(swappedPhotos([a, b], 'a', 'gone', a)).toEqual([a, b]);
  });

  it.each([
    { zoom: 1, deltaY: -1, want: 1.1 },
    { zoom: 1, deltaY: 1, want: 1 },
    { zoom: 3.9, deltaY: -1, want: 4 },
    { zoom: 2.2, deltaY: 3, want: 2 },
  ])('zooms a photo from $zoom by the wheel ($deltaY) to $want', ({ zoom, deltaY, want }) => {
    const [f, other] = zoomedIn([frame('z', 1, { zoom }), b], 'z', deltaY);
    expect(f.zoom).toBeCloseTo(want, 9);
    expect(other).toBe(b);
  });

  it('orders the list as picked or by date, the unpicked and the undated last', () => {
    const photos = [
      { id: 1, taken_at: 300 },
      { id: 2, taken_at: null },
      { id: 3, taken_at: 100 },
      { id: 4, taken_at: 200 },
      { id: 5, taken_at: 100 },
    ];
    const ids = (list: { id: number }[]) => list.map((p) => p.id);
    expect(ids(listOrder(photos, 'picked', [4, 2]))).toEqual([4, 2, 1, 3, 5]);
    expect(ids(listOrder(photos, 'oldest', []))).toEqual([3, 5, 4, 1, 2]);
    expect(ids(listOrder(photos, 'newest', []))).toEqual([1, 4, 3, 5, 2]);
  });
});

describe('dragging on the page', () => {
  const frame = (id: string, photo: number, r: Rect): CollageFrame => ({ id, photo, ...r, fx: 0.5, fy: 0.5, zoom: 1 });
  const a = frame('a', 1, { x: 0, y: 0, w: 0.25, h: 0.25 });
  const b = frame('b', 2, { x: 0.5, y: 0.5, w: 0.25, h: 0.25 });
  const view = { mm: { w: 200, h: 100 }, shownW: 400, shownH: 200 };
  const doc = (extra: Partial<CollageDoc> = {}): CollageDoc => ({ ...defaultDoc(false), gap: 0, frames: [a, b], ...extra });
  const still = { alt: false, shift: false };

  it.each([
    { what: 'a press on an unchosen frame chooses it alone', selected: ['b'], shift: false, want: { selected: ['a'], drag: true } },
    { what: 'a press on a chosen frame keeps the choice', selected: ['a', 'b'], shift: false, want: { selected: ['a', 'b'], drag: true } },
    { what: 'Shift adds a frame', selected: ['b'], shift: true, want: { selected: ['b', 'a'], drag: true } },
    { what: 'Shift on a chosen frame takes it out and drags nothing', selected: ['a', 'b'], shift: true, want: { selected: ['b'], drag: false } },
  ])('$what', ({ selected, shift, want }) => {
    expect(pressChoice(selected, 'a', shift)).toEqual(want);
  });

  it('moves one frame by screen pixels, and several together', () => {
    const one = dragStep(doc({ snap: false }), moveDrag([a, b], 'a', ['a']), 40, 20, still, view);
    near(one.frames[0], { x: 0.1, y: 0.1, w: 0.25, h: 0.25 });
    expect(one.frames[1]).toBe(b);
    expect(one.landing).toBeNull();
    const both = moveDrag([a, b], 'a', ['a', 'b']);
    expect(both.kind).toBe('many');
    const many = dragStep(doc(), both, 40, 20, still, view);
    near(many.frames[0], { x: 0.1, y: 0.1, w: 0.25, h: 0.25 });
    near(many.frames[1], { x: 0.6, y: 0.6, w: 0.25, h: 0.25 });
  });

  it('snaps a single frame to the page edge unless Alt is held', () => {
    const drag = moveDrag([a, b], 'a', ['a']);
    const snapping = doc({ snap: true, snapFill: false, snapPage: true, snapFrames: false });
    const nearEdge = dragStep(snapping, drag, 2, 40, still, view);
    expect(nearEdge.landing?.x).toBe(0);
    expect(nearEdge.guides.length).toBeGreaterThan(0);
    const free = dragStep(snapping, drag, 2, 40, { alt: true, shift: false }, view);
    expect(free.landing).toBeNull();
    expect(free.guides).toEqual([]);
  });

  it('adds a photo in its own shape where it was dropped, or at the first free spot', () => {
    const photo = { id: 9, width: 2000, height: 1000 };
    const dropped = addedFrame([a, b], photo, view.mm, { x: 0.5, y: 0.5 }, () => 'n');
    expect(dropped).toMatchObject({ id: 'n', photo: 9, fx: 0.5, fy: 0.5, zoom: 1 });
    expect(dropped.x + dropped.w / 2).toBeCloseTo(0.5, 9);
    expect(dropped.y + dropped.h / 2).toBeCloseTo(0.5, 9);
    // Its shape on the page is the photo's: twice as wide as high.
    expect((dropped.w * view.mm.w) / (dropped.h * view.mm.h)).toBeCloseTo(2, 9);
    const placed = addedFrame([a, b], photo, view.mm, null, () => 'm');
    expect({ w: placed.w, h: placed.h }).toEqual({ w: dropped.w, h: dropped.h });
    // Clear of the frame at the top left.
    expect(placed.x >= a.x + a.w - 1e-9 || placed.y >= a.y + a.h - 1e-9).toBe(true);
  });

  it('ends a drag on its landing place, or with Ctrl over another frame by trading photos', () => {
    const drag = moveDrag([a, b], 'a', ['a']);
    const moved = [{ ...a, x: 0.55, y: 0.55 }, b];
    const place = { x: 0.3, y: 0.3, w: 0.25, h: 0.25 };
    expect(dragEnd(moved, drag, { x: 0.6, y: 0.6 }, place, false)).toEqual({ frames: [{ ...a, ...place }, b], swapped: false });
    expect(dragEnd(moved, drag, { x: 0.6, y: 0.6 }, place, true)).toEqual({ frames: [{ ...a, photo: 2 }, { ...b, photo: 1 }], swapped: true });
    // Ctrl over no other frame, with no landing place: nothing changes.
    expect(dragEnd(moved, drag, { x: 0.95, y: 0.05 }, null, true)).toBeNull();
  });
});

describe('drawing a frame', () => {
  const f: CollageFrame = { id: 'a', photo: 1, x: 0, y: 0, w: 0.5, h: 0.5, fx: 0.25, fy: 1, zoom: 1 };
  const shown = { w: 400, h: 200, scale: 2 };

  it('sizes the frame on screen and covers its inside with the photo, the focus choosing what overflows', () => {
    const look = frameLook({ corner: 0, border: 5 }, f, { width: 1000, height: 1000 }, shown);
    expect({ w: look.w, h: look.h, border: look.border }).toEqual({ w: 200, h: 100, border: 10 });
    // The inside is 180 × 80: a square photo covers it 180 px high, 100 px of it below the frame.
    expect(look.place).toMatchObject({ width: 180, height: 180, overflowW: 0, overflowH: 100, top: -100 });
    expect(look.place?.left).toBeCloseTo(0, 9);
  });

  it('a photo of unknown size has no place: it covers the frame as it can', () => {
    expect(frameLook({ corner: 0, border: 0 }, f, { width: null, height: 300 }, shown).place).toBeNull();
    expect(frameLook({ corner: 0, border: 0 }, f, null, shown).place).toBeNull();
  });

  it('a press on the photo being cropped pans it within what overflows', () => {
    const look = frameLook({ corner: 0, border: 0 }, f, { width: 1000, height: 1000 }, shown);
    expect(panDrag(f, look.place)).toEqual({ kind: 'pan', id: 'a', start: new Map(), startFocus: { fx: 0.25, fy: 1 }, overflow: { w: 0, h: 100 } });
    expect(panDrag(f, null).overflow).toEqual({ w: 0, h: 0 });
  });
});

describe('the page’s keys, drops and kept list', () => {
  const key = (k: string, ctrl = false) => ({ key: k, ctrlKey: ctrl, metaKey: false });
  it.each([
    { what: 'Ctrl+Z of its own', e: key('z', true), ownUndo: true, anySelected: false, want: 'undo' },
    { what: 'Ctrl+Y of its own', e: { key: 'y', ctrlKey: false, metaKey: true }, ownUndo: true, anySelected: false, want: 'redo' },
    { what: 'Ctrl+Z when the main window undoes', e: key('z', true), ownUndo: false, anySelected: true, want: null },
    { what: 'Delete with a chosen photo', e: key('Delete'), ownUndo: true, anySelected: true, want: 'remove' },
    { what: 'Backspace with none chosen', e: key('Backspace'), ownUndo: true, anySelected: false, want: null },
    { what: ']', e: key(']'), ownUndo: false, anySelected: false, want: 'front' },
    { what: '[', e: key('['), ownUndo: false, anySelected: true, want: 'back' },
    { what: 'Escape', e: key('Escape'), ownUndo: false, anySelected: true, want: 'deselect' },
    { what: 'a letter', e: key('a'), ownUndo: true, anySelected: true, want: null },
  ])('$what', ({ e, ownUndo, anySelected, want }) => {
    expect(collageKey(e, ownUndo, anySelected)).toBe(want);
  });

  it.each([
    { payload: '12', index: 1, ctrl: true, want: { replace: 1, photo: 12 } },
    { payload: ' 12 ', index: -1, ctrl: true, want: { add: 12 } },
    { payload: '12', index: 1, ctrl: false, want: { add: 12 } },
    { payload: '12a', index: 1, ctrl: true, want: null },
    { payload: '', index: -1, ctrl: false, want: null },
  ])('a drop of $payload on frame $index (Ctrl $ctrl)', ({ payload, index, ctrl, want }) => {
    expect(dropChoice(payload, index, ctrl)).toEqual(want);
  });

  it('reads the kept order and width, and says what is chosen', () => {
    expect(['oldest', 'newest', 'picked', 'sideways', null].map(storedListOrder)).toEqual(['oldest', 'newest', 'picked', 'picked', 'picked']);
    expect([100, 300, 900, Number.NaN, '300', undefined].map(storedListWidth)).toEqual([200, 300, 800, 400, 400, 400]);
    expect([0, 1, 3].map(selectionText)).toEqual(['Click a photo on the page to work on it', 'Selected photo', '3 photos selected']);
  });
});

describe('collage settings', () => {
  it('shows and reads lengths in the units of the page', () => {
    expect(shownLength(4, 'in')).toBe(0.16);
    expect(shownLength(4, 'mm')).toBe(4);
    expect(typedLength('45', 'in', 10, 1000)! / 10).toBeCloseTo(99.9998, 6);
    expect(typedLength('x', 'in', 10, 1000)).toBeNull();
    expect(typedLength('0', 'cm', 10, 1000)).toBe(10);
  });

  it('reads colour codes and converts HSV', () => {
    expect(readColourCode('ABC')).toBe('#aabbcc');
    expect(readColourCode('#abc')).toBe('#aabbcc');
    expect(readColourCode('#12345')).toBeNull();
    expect(hsvToHex(0, 1, 1)).toBe('#ff0000');
    expect(hsvToHex(220, 0.8, 0.93)).toBe(hsvToHex(hexToHsv(hsvToHex(220, 0.8, 0.93)).h, 0.8, 0.93));
    expect(hexToHsv('#808080', 123).h).toBe(123);
  });
});
