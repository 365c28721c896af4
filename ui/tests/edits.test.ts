import { describe, expect, it } from 'vitest';
import {
  DEFAULT_RECIPE,
  changesNothing,
  cropFromFrame,
  flipped,
  frameFromRecipe,
  mainEdge,
  normaliseRecipe,
  recipeQuery,
  resizeFrame,
  signedPercent,
  turned,
} from '../src/create/editRecipe';
import { makeSaveChoice, normSavePrefs, rememberedAfterSave, saveBlocker, startingState } from '../src/create/saveChoice';
import { captionOf, pagesOf, sheetFor } from '../src/send/printLayout';

describe('edit recipes', () => {
  it('normalises and tells a recipe that changes nothing', () => {
    expect(normaliseRecipe({ brightness: 1.7, turn: -1 })).toMatchObject({ brightness: 1, turn: 3 });
    expect(normaliseRecipe({ brightness: NaN }).brightness).toBe(0);
    expect(changesNothing(normaliseRecipe({ crop: { x: 0, y: 0, w: 1, h: 1 } }))).toBe(true);
    expect(changesNothing(normaliseRecipe({ crop: { x: 0.0004, y: 0, w: 0.9996, h: 1 } }))).toBe(true);
    expect(normaliseRecipe({ crop: { x: 0, y: 0, w: 0.01, h: 0.5 } }).crop?.w).toBe(0.02);
  });

  it('turns and mirrors the crop with the picture', () => {
    const r = { ...DEFAULT_RECIPE, crop: { x: 0.1, y: 0.2, w: 0.3, h: 0.4 } };
    const right = turned(r, 1);
    expect(right.crop).toEqual({ x: expect.closeTo(0.4), y: 0.1, w: 0.4, h: 0.3 });
    const back = turned(right, -1).crop!;
    expect([back.x, back.y, back.w, back.h].map((n) => Math.round(n * 1e9) / 1e9)).toEqual([0.1, 0.2, 0.3, 0.4]);
    const twice = turned(flipped(turned(DEFAULT_RECIPE, 1)), 1);
    expect(twice).toMatchObject({ turn: 0, flip: true });
  });

  it('writes the preview query in its order', () => {
    const r = normaliseRecipe({ turn: 1, brightness: 0.25, warmth: -0.1, crop: { x: 0.1, y: 0.2, w: 0.5, h: 0.5 } });
    expect(recipeQuery(r, { withCrop: false, edge: 1000 })).toBe('t=1&f=0&b=0.25&c=0&s=0&w=-0.1&g=0&m=0&e=1000');
    expect(recipeQuery(r, { withCrop: true })).toBe('t=1&f=0&cx=0.1&cy=0.2&cw=0.5&ch=0.5&b=0.25&c=0&s=0&w=-0.1&g=0&m=0');
    expect(recipeQuery(r, { withCrop: false, edge: 600, original: true })).toBe('e=600');
    expect([mainEdge(1000, 700, 1), mainEdge(450, 300, 1), mainEdge(3000, 100, 2)]).toEqual([1000, 600, 2400]);
    expect([signedPercent(0.25), signedPercent(-0.1), signedPercent(0)]).toEqual(['+25', '-10', '0']);
  });

  it('reads the crop back from the frame it was drawn from', () => {
    const crop = { x: 0.2, y: 0.1, w: 0.5, h: 0.6 };
    const p = 1.5;
    const frame = frameFromRecipe({ ...DEFAULT_RECIPE, crop }, p);
    const back = cropFromFrame(frame, p)!;
    for (const k of ['x', 'y', 'w', 'h'] as const) expect(back[k]).toBeCloseTo(crop[k], 6);
    expect(cropFromFrame({ ratio: p, fx: 0.5, fy: 0.5, zoom: 1 }, p)).toBeNull();
  });

  it('resizes the frame from a handle, with or without its shape', () => {
    const area = { left: 20, top: 20, width: 400, height: 300 };
    const start = { left: 100, top: 100, width: 200, height: 100 };
    expect(resizeFrame(start, 'se', 350, 250, null, area)).toEqual({ left: 100, top: 100, width: 250, height: 150 });
    expect(resizeFrame(start, 'w', 290, 0, null, area)).toEqual({ left: 260, top: 100, width: 40, height: 100 });
    const kept = resizeFrame(start, 'se', 500, 150, 2, area);
    expect(kept.width / kept.height).toBeCloseTo(2);
    expect(kept.left + kept.width).toBeLessThanOrEqual(420);
  });
});

describe('save window choices', () => {
  it('reads remembered choices with defaults', () => {
    expect(normSavePrefs({ quality: 0 }).quality).toBe(1);
    expect(normSavePrefs({ quality: 150 }).quality).toBe(100);
    expect(normSavePrefs({ quality: 'x' }).quality).toBe(92);
    expect(normSavePrefs(null)).toEqual({ where: 'beside', other: '', format: 'jpg', quality: 92, today: false, show: false });
  });

  it('starts where it can and with the original format', () => {
    expect(startingState(normSavePrefs({ where: 'beside' }), null).where).toBe('pictures');
    expect(startingState(normSavePrefs({ where: 'other' }), '/p/a.jpg').where).toBe('pictures');
    expect(startingState(normSavePrefs({ format: 'gif' }), '/p/a.PNG').format).toBe('png');
    expect(startingState(normSavePrefs({ where: 'beside' }), 'cloud://x/y/a.jpg').where).toBe('pictures');
  });

  it('checks and makes the choice', () => {
    expect(saveBlocker('  ', null)).toBe('Type a name for the picture.');
    expect(saveBlocker('a', null)).toBe('Choose a folder to save in.');
    const now = new Date(2026, 11, 16, 9, 5, 7);
    const c = makeSaveChoice({
      where: 'other', folder: '/out', name: ' Beach ', format: 'jpg', quality: 250, today: true, hasOriginal: true,
      tag: ' trip ', inLibrary: false, show: true, now,
    });
    expect(c).toEqual({ dir: '/out', name: 'Beach', format: 'jpg', quality: 100, today: '2026:12:16 09:05:07', tag: 'trip', library: false, show: false });
    const before = normSavePrefs({ format: 'webp', show: true });
    const after = rememberedAfterSave(before, { where: 'beside', other: '', format: 'gif', quality: 80, today: true, show: true }, true);
    expect(after.format).toBe('webp');
    expect(after.show).toBe(true);
  });
});

describe('print layout', () => {
  it('cuts pages and turns the sheet for landscape', () => {
    const pages = pagesOf([1, 2, 3, 4, 5, 6, 7], 6);
    expect(pages.map((p) => p.length)).toEqual([6, 1]);
    expect(sheetFor('a4', true, 2, 10)).toEqual({ w: 297, h: 210, cols: 2, rows: 1, gap: 4, margin: 10 });
    expect(sheetFor('a4', false, 1, 45).margin).toBe(30);
    expect(sheetFor('a4', false, 1, '').margin).toBe(0);
    expect(sheetFor('a4', false, 1, 10).gap).toBe(0);
  });

  it('captions with the UTC date', () => {
    expect(captionOf({ path: '/p/a.jpg', taken_at: null })).toBe('a.jpg · Unknown');
    expect(captionOf({ path: '/p/b.jpg', taken_at: Date.UTC(2024, 6, 4, 9, 5) / 1000 })).toBe('b.jpg · 4 Jul 2024, 09:05');
  });
});
