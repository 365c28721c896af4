import { describe, expect, it } from 'vitest';
import { barFor, correctedSource, currentTool, normSources, printNotes } from '../src/tools/workingSet';

describe('the tools page', () => {
  it('chooses the asked tool of the tab, else the stored one, else the first', () => {
    expect(currentTool('send', 'print', 'share')).toBe('print');
    expect(currentTool('send', 'collage', 'share')).toBe('share');
    expect(currentTool('send', null, 'nonsense')).toBe('email');
  });
  it('gives every tool its bar', () => {
    expect(barFor('mosaic')).toMatchObject({ label: 'Tiles from:', second: 'filtered', verb: 'Use', slot: 'mosaic' });
    expect(barFor('slideshow')).toMatchObject({ label: 'Photos from:', slot: 'slideshow' });
    expect(barFor('export')).toMatchObject({ label: 'Working on:', second: 'filtered', slot: 'export' });
    expect(barFor('email')).toMatchObject({ second: 'current', slot: 'shared' });
    expect(barFor('import')).toBe('Whole library. Import adds photos to your library from a card, a folder or a zip file.');
    expect(barFor('duplicates')).toBe('Whole library. Duplicates works on every photo, not on the ones you picked.');
  });
  it('mends stale sources', () => {
    const s = { picks: 0, chosen: true, tags: ['Beach'] };
    expect(correctedSource('picked', 'shared', s)).toBe('current');
    expect(correctedSource('current', 'shared', { ...s, chosen: false })).toBe('picked');
    expect(correctedSource('tag:gone', 'shared', s)).toBe('picked');
    expect(correctedSource('tag:gone', 'slideshow', s)).toBe('filtered');
    expect(correctedSource('tag:beach', 'export', s)).toBe('tag:beach');
  });
  it('reads stored sources, a missing or empty one as filtered', () => {
    expect(normSources({ slideshow: 'tag:x', mosaic: '', export: 7 })).toEqual({ slideshow: 'tag:x', mosaic: 'filtered', export: 'filtered' });
    expect(normSources(null)).toEqual({ slideshow: 'filtered', mosaic: 'filtered', export: 'filtered' });
  });
  it('notes the videos and pictures Print leaves out', () => {
    expect(printNotes(600, 3)).toEqual([
      "3 videos can't be printed, so they are left out.",
      'Print takes 500 photos at a time, the newest first: 100 photos left out. Pick fewer, or use a tag, to print the rest.',
    ]);
    expect(printNotes(0, 1)).toEqual(["1 video can't be printed."]);
    expect(printNotes(2, 1)).toEqual(["1 video can't be printed, so it is left out."]);
  });
});
