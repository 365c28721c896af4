import { describe, expect, it } from 'vitest';
import {
  barSummary,
  builtFromArgs,
  builtIsCurrent,
  draftArgs,
  draftLines,
  jobText,
  normaliseMosaicDoc,
  pageCheck,
  pictureSize,
  sourceArg,
  usesInches,
} from '../src/create/mosaicSettings';
import { initialQuery } from '../src/api/query';

const draft = { jpeg_base64: '', cols: 40, rows: 30, tiles: 1200, photos: 300, skipped: 0, gap_used: 8, key: 'k' };
const built = { key: 'k', width: 2480, height: 3508, dpi: 300, levels: 5, built_at: 1, cols: 21, rows: 29 };

describe('mosaic settings', () => {
  it('reads a stored document, clamping and defaulting what it cannot keep', () => {
    const s = normaliseMosaicDoc(JSON.stringify({ paper: 'a9', zoom: 9, gap: 2.6, tileMm: 1, blend: 'x', source: 'library', target: 5 }), 'en-GB');
    expect(s).toMatchObject({ paper: '20x30cm', zoom: 4, gap: 3, tileMm: 3, blend: 0, source: 'filtered', target: 5 });
    expect(normaliseMosaicDoc('not json', 'en-US').paper).toBe('8x10in');
    expect(normaliseMosaicDoc('[1]', 'en').gap).toBe(8);
    expect(normaliseMosaicDoc(JSON.stringify({ source: 'tag:' }), 'en').source).toBe('filtered');
    expect(normaliseMosaicDoc(JSON.stringify({ source: 'tag:Trip', paper: 'original' }), 'en')).toMatchObject({ source: 'tag:Trip', paper: 'original' });
    expect(['en-US', 'fr-CA', 'es-MX', 'en-PH', 'en-GB', 'de'].map(usesInches)).toEqual([true, true, true, true, false, false]);
  });

  it('sizes the picture and refuses a page that is too large', () => {
    const base = normaliseMosaicDoc(null, 'en-GB');
    expect(pictureSize({ ...base, paper: 'a4' }, null, 'en')).toEqual({ wMm: 210, hMm: 297, dpi: 300 });
    expect(pictureSize({ ...base, paper: 'a2', landscape: true }, null, 'en')).toEqual({ wMm: 594, hMm: 420, dpi: 150 });
    const original = pictureSize({ ...base, paper: 'original' }, { width: 20000, height: 10000 }, 'en');
    expect(original.dpi).toBe(300);
    expect(pageCheck(original)).toMatch(/^That page would be 20.000 × 10.000 pixels; the longest side can be at most 16.384\./);
    expect(draftArgs({ ...base, paper: 'original' }, 7, original, { which: 'picked' })).toBeNull();
    expect(draftArgs(base, null, pictureSize(base, null, 'en'), { which: 'picked' })).toBeNull();
    expect(draftArgs(base, 7, pictureSize(base, null, 'en'), { which: 'picked' })).toMatchObject({ target: 7, paper_w_mm: 200, paper_h_mm: 300, dpi: 300, tile_mm: 15, gap: 8 });
  });

  it('counts a picture built from the settings as they are as current, with or without a draft', () => {
    const base = normaliseMosaicDoc(null, 'en-GB');
    const args = draftArgs(base, 7, pictureSize(base, null, 'en'), { which: 'picked' })!;
    const other = draftArgs({ ...base, tileMm: 20 }, 7, pictureSize(base, null, 'en'), { which: 'picked' })!;
    const from = builtFromArgs(built, args);
    // Final pressed first: no draft, and the settings still give the built arguments.
    expect(builtIsCurrent(null, built, from, args)).toBe(true);
    expect(builtIsCurrent(null, built, from, other)).toBe(false);
    expect(builtIsCurrent(null, built, null, args)).toBe(false);
    expect(builtIsCurrent(null, { ...built, key: 'older' }, from, args)).toBe(false);
    expect(builtIsCurrent(null, null, from, args)).toBe(false);
    // A draft follows the settings: its key decides.
    expect(builtIsCurrent(draft, built, null, null)).toBe(true);
    expect(builtIsCurrent({ ...draft, key: 'new' }, built, from, args)).toBe(false);
  });

  it('names the tile source as the back end reads it', () => {
    expect(sourceArg('picked', null)).toEqual({ which: 'picked' });
    expect(sourceArg('tag:Trip', null)).toEqual({ which: 'tag', tag: 'Trip' });
    expect(sourceArg('filtered', { ...initialQuery(), folderId: 3, order: 'oldest' })).toMatchObject({ which: 'browse', folder_id: 3, order: 'oldest', search: false });
  });

  it('words the job, the bar and the status line', () => {
    expect(jobText({ kind: 'build', done: 0, total: 0, external: false })).toBe('Choosing a photo for every tile…');
    expect(jobText({ kind: 'index', done: 0, total: 0, external: false })).toBe('Looking for photos that have not been prepared…');
    expect(jobText({ kind: 'build', done: 3, total: 10, external: false })).toBe('Placing photos: 3 of 10');
    expect(jobText({ kind: 'build', done: 10, total: 10, external: false })).toBe('Writing the picture and the views for zooming…');
    expect(jobText({ kind: 'index', done: 5, total: 60, external: false })).toBe('5 of 60 photos prepared');
    expect(draftLines(draft, 8)).toEqual(['1,200 tiles from 300 photos. Some photos will repeat.']);
    expect(draftLines({ ...draft, gap_used: 3, skipped: 1 }, 8)).toEqual([
      '1,200 tiles from 300 photos. Some photos will repeat.',
      'There are not enough photos to keep repeats 8 tiles apart: they are at least 3 tiles apart.',
      '1 photo could not be read and was left out.',
    ]);
    expect(draftLines({ ...draft, gap_used: 0 }, 8)[1]).toBe('There are too few photos to keep repeats apart.');
    expect(barSummary('built', false, null, built)).toBe('Final · 2,480 × 3,508 px · 300 dpi · 609 tiles (21 × 29)');
    expect(barSummary('built', false, { ...draft, key: 'other' }, built)).toMatch(/ · out of date$/);
    expect(barSummary('draft', false, draft, built)).toBe('Quick draft · 1,200 tiles (40 × 30)');
    expect(barSummary('built', true, draft, built)).toBe('');
  });
});
