import { describe, expect, it } from 'vitest';
import type { Burst, DuplicateGroup } from '../src/api/cleanup';
import type { PhotoRow } from '../src/api/records';
import { framesToHide, keptFrame } from '../src/cleanup/bursts';
import { beforeYearFrom, summaryLines, withYear, DEFAULT_RULES } from '../src/cleanup/dateRules';
import { extraCopies, folderOf, shownSets, statusLine } from '../src/cleanup/duplicateSets';

const row = (id: number, path = `/p/${id}.jpg`): PhotoRow => ({
  id, folder_id: 1, path, size: 10, mtime: 1, width: null, height: null, taken_at: null, camera: null,
  gps_lat: null, gps_lon: null, missing: false, kind: 'photo', duration_ms: null,
});

describe('duplicate sets', () => {
  const library: DuplicateGroup = { hash: 'a', photos: [row(1), row(2)], keeper: 1, synced: [2] };
  const three: DuplicateGroup = { hash: 'b', photos: [row(3), row(4), row(5)], keeper: 4, synced: [5] };

  it('drops sync copies and sets left with one copy unless they are shown', () => {
    expect(shownSets([library, three], false)).toEqual([{ ...three, photos: [row(3), row(4)], synced: [] }]);
    expect(shownSets([library, three], true)).toEqual([library, three]);
  });

  it('counts as extra neither the kept copy nor a sync copy', () => {
    expect(extraCopies(three).map((p) => p.id)).toEqual([3]);
    expect(extraCopies(library)).toEqual([]);
  });

  it('writes the status line while looking and after', () => {
    const status = { done: 5, total: 9, groups: 0, extra_files: 0, extra_bytes: 0, hidden: 0, paused: false, held: false };
    expect(statusLine(status)).toBe('Checking for duplicates: 5 of 9 looked at.');
    expect(statusLine({ ...status, groups: 2, extra_files: 3, extra_bytes: 2048 })).toBe(
      'Checking for duplicates: 5 of 9 looked at. 2 sets of duplicates · 3 extra files · 2.0 KB could be freed');
    expect(statusLine({ ...status, done: 9, groups: 1, extra_files: 1, extra_bytes: 10 })).toBe(
      '1 set of duplicates · 1 extra file · 10 B could be freed');
    expect(statusLine({ ...status, done: 9 })).toBe('No duplicates found');
  });

  it('shows the folder of a file, the root with its separator, a "\\" as part of a name', () => {
    expect(folderOf('/home/ann/a.jpg')).toBe('/home/ann');
    expect(folderOf('/a.jpg')).toBe('/');
    expect(folderOf('/home/ann/x\\a.jpg')).toBe('/home/ann');
    expect(folderOf('x\\a.jpg')).toBe('');
  });
});

describe('missing dates', () => {
  it('keeps the offered order of years whatever the order of clicks', () => {
    const off = withYear(DEFAULT_RULES, 1970, false);
    expect(off.odd_years).toEqual([1904, 1980, 2000]);
    expect(withYear(off, 1970, true).odd_years).toEqual([1904, 1970, 1980, 2000]);
  });

  it('reads the year field within 1826 and this year, blank for none', () => {
    for (const [text, year] of [['1700', 1826], ['2999', 2026], ['', null], ['abc', null], [' 1990 ', 1990]] as const)
      expect(beforeYearFrom(text, 2026)).toBe(year);
  });

  it('says every item has a date, or lists what is missing', () => {
    expect(summaryLines({ total: 1, odd: 0, none_inside: 0, from_file: 0, undated: 0 }).allDated).toBe(
      'Every one of your 1 photo and video has a date.');
    const some = summaryLines({ total: 10, odd: 1, none_inside: 3, from_file: 2, undated: 2 });
    expect(some.lines).toEqual(['1 has a date that counts as missing.', '3 have no date inside them.', "2 of those show the file's date instead."]);
    expect(some.undatedText).toBe('are left with no date.');
  });
});

describe('bursts', () => {
  const a: Burst = { photos: [row(1), row(2), row(3)], best: 2 };
  const b: Burst = { photos: [row(4), row(5), row(6)], best: 6 };
  it('hides every frame but the one chosen, else the best', () => {
    const kept = new Map([[1, 3]]);
    expect(keptFrame(a, kept)).toBe(3);
    expect(keptFrame(b, kept)).toBe(6);
    expect(framesToHide([a, b], kept)).toEqual([1, 2, 4, 5]);
  });
});
