import { describe, expect, it } from 'vitest';
import * as f from '../src/format/format';

describe('formatters', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1024 * 1024 - 1, '1024.0 KB'],
    [1024 * 1024, '1.0 MB'],
    [5.25 * 1024 ** 3, '5.3 GB'],
  ])('formatSize(%d) = %s', (n, text) => expect(f.formatSize(n)).toBe(text));

  it('formatSpeed adds per second', () => expect(f.formatSpeed(2048)).toBe('2.0 KB/s'));

  it.each([
    [12.4, '12 photos/s'],
    [10, '10 photos/s'],
    [2.25, '2.3 photos/s'],
    [1, '1.0 photos/s'],
    [0.3, '18 photos/min'],
  ])('formatRate(%d) = %s', (n, text) => expect(f.formatRate(n, 'photos')).toBe(text));

  it.each([
    [59, 'under a minute'],
    [60, 'about 1 min'],
    [3569, 'about 59 min'],
    [3600, 'about 1 h'],
    [3900, 'about 1 h 5 min'],
    [36_900, 'about 10 h'],
    [7200, 'about 2 h'],
  ])('formatTimeLeft(%d) = %s', (n, text) => expect(f.formatTimeLeft(n)).toBe(text));

  it.each([
    [3_725_000, '1:02:05'],
    [7000, '0:07'],
    [59_999, '0:59'],
    [600_000, '10:00'],
    [null, ''],
    [-1, ''],
  ])('formatDuration(%j) = %j', (ms, text) => expect(f.formatDuration(ms)).toBe(text));

  it.each([
    [Date.UTC(2024, 2, 5, 14, 3) / 1000, '5 Mar 2024, 14:03'],
    [0, '1 Jan 1970, 00:00'],
    [null, 'Unknown'],
  ])('formatTakenAt(%j) = %s', (s, text) => expect(f.formatTakenAt(s)).toBe(text));

  it.each([
    ['2024-03-05', 'Tue 5 Mar 2024'],
    ['2023-05-04', 'Thu 4 May 2023'],
    ['1999-12-31', 'Fri 31 Dec 1999'],
    [null, 'Undated'],
    ['2023-02-30', '2023-02-30'],
    ['soon', 'soon'],
  ])('formatDayHeading(%j) = %s', (day, text) => expect(f.formatDayHeading(day)).toBe(text));

  it.each([
    [51.5, -0.12, '51.5000° N, 0.1200° W'],
    [-33.8688, 151.2093, '33.8688° S, 151.2093° E'],
    [null, 3, ''],
  ])('formatCoordinates(%j, %j)', (lat, lon, text) => expect(f.formatCoordinates(lat, lon)).toBe(text));

  it.each([
    [1, 'photo', '1 photo'],
    [2, 'photo', '2 photos'],
    [0, 'video', '0 videos'],
    [2400, 'photo', '2,400 photos'],
  ])('countText(%d, %s)', (n, word, text) => expect(f.countText(n, word)).toBe(text));

  it.each([
    ['/home/me/Pictures/b.png', 'b.png', '/home/me/Pictures'],
    ['/c.jpg', 'c.jpg', '/'],
    ['d.jpg', 'd.jpg', ''],
    ['/pics/back\\slash.jpg', 'back\\slash.jpg', '/pics'],
    ['/pics/x\\y\\e.heic', 'x\\y\\e.heic', '/pics'],
    ['C:\\a.jpg', 'C:\\a.jpg', ''],
  ])('fileName and parentFolder of %s', (path, name, parent) => {
    expect(f.fileName(path)).toBe(name);
    expect(f.parentFolder(path)).toBe(parent);
  });

  it.each([
    ['cloud://icloud/1/x', 'iCloud'],
    ['/home/me/Pictures/2019/', '2019'],
    ['/home/me/Pictures/', 'Pictures'],
    ['/home/me/back\\slash', 'back\\slash'],
    ['/', '/'],
  ])('folderLabel(%s) = %s', (path, label) => expect(f.folderLabel(path)).toBe(label));

  it.each([
    ['/d/Pictures/2019', ['/d/Pictures/2019', '/e/Backup/2019'], 'Pictures › 2019'],
    ['/d/Pictures/2019', ['/d/Pictures/2019', '/e/Backup/2018'], '2019'],
    ['/d/a\\2019', ['/d/a\\2019', '/e/b\\2019'], 'a\\2019'],
    ['/a/x/2019', ['/a/x/2019', '/b/x/2019'], 'a › x › 2019'],
    ['/x/2019', ['/x/2019', '/a/x/2019'], '/x/2019'],
  ])('shortFolderLabel(%s)', (path, all, label) => expect(f.shortFolderLabel(path, all)).toBe(label));

  it.each([
    ['abcdefghij', 5, 'ab…ij'],
    ['abcdefghij', 6, 'abc…ij'],
    ['abc', 5, 'abc'],
  ])('middleEllipsis(%s, %d)', (text, n, out) => expect(f.middleEllipsis(text, n)).toBe(out));

  it.each([
    ['en-US', 'mi'],
    ['en-GB', 'mi'],
    ['de-DE', 'km'],
    // A bare language counts with its likely region: English as the US, German as Germany.
    ['en', 'mi'],
    ['de', 'km'],
    ['en-IE', 'km'],
    ['en_GB', 'mi'],
  ])('distanceUnit(%s)', (lang, unit) => expect(f.distanceUnit(lang)).toBe(unit));

  it('converts miles both ways', () => {
    expect(f.kmToShown(100, 'mi')).toBe(62.1);
    expect(f.shownToKm(1, 'mi')).toBeCloseTo(1.609344);
  });

  it.each([
    [new Date(2024, 7, 4, 23, 59), '2024-08-04'],
    [new Date(2025, 11, 31, 0, 0), '2025-12-31'],
    [new Date(999, 0, 9), '999-01-09'],
  ])('localDayText(%s) is the local calendar day', (d, text) => expect(f.localDayText(d)).toBe(text));

  it('the saved files’ default names carry the local day', async () => {
    const { todayName } = await import('../src/create/mosaicSettings');
    const { defaultExportName } = await import('../src/transfer/ExportTexts');
    const day = new Date(2024, 0, 2, 23, 30);
    expect([todayName(day), defaultExportName(day)]).toEqual(['mosaic_2024-01-02', 'Moxel export 2024-01-02']);
  });
});
