import { describe, expect, it } from 'vitest';
import type { ExportEstimate } from '../src/api/exports';
import {
  defaultExportName,
  destinationPath,
  exportOptions,
  progressAtEnd,
  progressPercent,
  reportSentence,
  roomText,
  whyNotExport,
  type ExportForm,
} from '../src/transfer/ExportTexts';
import { copiesGoInto, lastSyncText, syncStatusText } from '../src/transfer/SyncTexts';

const form = (patch: Partial<ExportForm> = {}): ExportForm => ({
  size: 'original',
  toJpg: false,
  names: 'keep',
  layout: 'year-date',
  includePrivate: false,
  includeHidden: false,
  listFile: false,
  pack: 'folder',
  parent: '/home/ann/Documents',
  name: 'Trip',
  ...patch,
});

const estimate = (patch: Partial<ExportEstimate> = {}): ExportEstimate => ({
  items: 3,
  bytes: 3000,
  left_out: { private: 0, hidden: 0, extra_copies: 0, missing: 0 },
  private_in_set: 0,
  hidden_in_set: 0,
  heic_in_set: 0,
  free_bytes: 1 << 30,
  dest_exists: false,
  ...patch,
});

describe('export form', () => {
  it('builds the options and the destination path', () => {
    expect(exportOptions(form({ size: 'smaller' })).to_jpg).toBe(true);
    expect(exportOptions(form()).to_jpg).toBe(false);
    expect(destinationPath(form({ parent: '/home/ann/', name: ' Trip ' }))).toBe('/home/ann/Trip');
    expect(destinationPath(form({ pack: 'zip', name: 'photos' }))).toBe('/home/ann/Documents/photos.zip');
    expect(destinationPath(form({ pack: 'zip', name: 'photos.ZIP' }))).toBe('/home/ann/Documents/photos.ZIP');
    expect(destinationPath(form({ parent: '/home/a\\b/', name: 'x' }))).toBe('/home/a\\b/x');
    expect(destinationPath(form({ parent: '  ' }))).toBe('');
    expect(defaultExportName(new Date(2024, 7, 4))).toBe('Moxel export 2024-08-04');
  });

  it('says why it cannot start, first rule first', () => {
    const cases: Array<[number[], ExportEstimate | null, Partial<ExportForm>, string | null]> = [
      [[], estimate(), {}, 'Nothing to export. There are no photos in this set. Choose other photos above.'],
      [[1], null, {}, 'Counting…'],
      [[1], estimate({ items: 0 }), {}, 'Nothing to export. Everything in this set is private or hidden. Tick them under Include, or choose other photos above.'],
      [[1], estimate(), { parent: '' }, 'Choose the folder to save the export in.'],
      [[1], estimate(), { pack: 'zip', name: ' ' }, 'Type a name for the zip file.'],
      [[1], estimate(), { name: 'a:b' }, 'A name cannot have any of these in it: \\ / : * ? " < > |'],
      [[1], estimate(), { name: 'trip.' }, 'A name cannot end with a dot or a space.'],
      [[1], estimate({ dest_exists: true }), { pack: 'zip' }, 'A file with that name is already there. Type another name for the zip file.'],
      [[1], estimate({ dest_exists: true }), {}, null],
      [[1], estimate({ free_bytes: 10 }), {}, 'There is not enough free room at this place for the export.'],
      [[1], estimate({ free_bytes: null }), {}, null],
    ];
    for (const [ids, est, patch, want] of cases) expect(whyNotExport(ids, est, form(patch))).toBe(want);
  });

  it('tells the free room by drive', () => {
    expect(roomText(estimate({ free_bytes: 1024, bytes: 4096 }), 'D:\\Out')?.text).toBe(
      'D: has only 1.0 KB free. Choose another place, or make smaller copies.',
    );
    expect(roomText(estimate({ free_bytes: 2048, bytes: 10 }), '/mnt/usb')).toEqual({ text: '2.0 KB free on /mnt/usb.', enough: true });
    expect(roomText(estimate({ free_bytes: null }), '/x')).toBeNull();
  });

  it('reports the end and the progress', () => {
    const base = { exported: 3, bytes: 2048, problems: [], skipped: 0, stopped: false, failed: null, output: '/out' };
    expect(reportSentence(base)).toBe('Exported 3 items (2.0 KB) to /out');
    expect(reportSentence({ ...base, skipped: 1 })).toBe('Exported 3 items (2.0 KB) to /out. 1 item could not be exported.');
    expect(reportSentence({ ...base, stopped: true })).toBe('Stopped after 3 items (2.0 KB).');
    expect(reportSentence({ ...base, failed: 'a.jpg: the disk is full.' })).toBe('Stopped after 3 items. a.jpg: the disk is full.');
    expect(progressPercent({ done: 1, total: 4, bytes_done: 50, bytes_total: 200, current: '' }, false)).toBe(25);
    expect(progressPercent({ done: 1, total: 4, bytes_done: 0, bytes_total: 0, current: '' }, false)).toBe(25);
    expect(progressPercent(null, true)).toBe(100);
  });

  it('shows a complete export with every entry done, and an end without a result as it stood', () => {
    const progress = { done: 3, total: 4, bytes_done: 50, bytes_total: 200, current: 'd.jpg' };
    const report = { exported: 4, bytes: 200, problems: [], skipped: 0, stopped: false, failed: null, output: '/out' };
    const cases = [
      { result: { error: null, report }, shown: { ...progress, done: 4, bytes_done: 200 } },
      { result: { error: null, report: { ...report, stopped: true } }, shown: progress },
      { result: { error: 'x', report: { ...report, failed: 'a.jpg: the disk is full.' } }, shown: progress },
      { result: { error: 'x', report: null }, shown: progress },
      // The back end sends null when the output path cannot be shown.
      { result: null, shown: progress },
    ];
    for (const c of cases) expect(progressAtEnd(progress, c.result)).toEqual(c.shown);
    expect(progressAtEnd(null, { error: null, report })).toBeNull();
  });
});

describe('sync texts', () => {
  const report = { at: 0, copied: 0, already: 0, failed: 0, paused: null, problems: [], seconds: 0, bytes: 0 };
  it('words the last sync', () => {
    expect(lastSyncText(report)).toBe('Last sync: nothing to sync.');
    expect(lastSyncText({ ...report, copied: 12, seconds: 75, bytes: 1_500_000_000 })).toBe(
      'Last sync: 12 synced (1.5 GB in 1 min 15 s, 20.0 MB/s).',
    );
    expect(lastSyncText({ ...report, copied: 1, already: 2, failed: 1, seconds: 0, paused: 'stopped' })).toBe(
      'Last sync: 1 synced, 2 already there, 1 failed. Stopped: stopped.',
    );
  });
  it('words the status and the copies folder', () => {
    expect(syncStatusText({ pending: 0, copied: 0, running: false, last: null })).toBe('Nothing is waiting to be synced.');
    expect(syncStatusText({ pending: 1, copied: 0, running: false, last: null })).toBe('1 item is waiting to be synced.');
    expect(syncStatusText({ pending: 2, copied: 0, running: false, last: null })).toBe('2 items are waiting to be synced.');
    expect(copiesGoInto('/media/family', 'Moxel/copies')).toBe('/media/family/Moxel/copies');
    expect(copiesGoInto('/media/a\\family/', 'a/b')).toBe('/media/a\\family/a/b');
    expect(copiesGoInto('/media/family', '')).toBe('/media/family');
  });
});
