// The Export tool's rules and texts, kept apart from the screen so they can be tested alone.
import type {
  ExportEstimate,
  ExportOptions,
  ExportReport,
  ExportProgress,
  ExportResult,
  ExportTarget,
} from '../api/exports';
import { countText, formatSize, groupDigits, localDayText } from '../format/format';

// The choices are the words the back end takes.
export interface ExportForm {
  size: ExportOptions['size'];
  toJpg: boolean;
  names: ExportOptions['names'];
  layout: ExportOptions['layout'];
  includePrivate: boolean;
  includeHidden: boolean;
  listFile: boolean;
  pack: ExportTarget['kind'];
  parent: string;
  name: string;
}

export function defaultExportName(today: Date): string {
  return `Moxel export ${localDayText(today)}`;
}

export function exportOptions(form: ExportForm): ExportOptions {
  return {
    size: form.size,
    to_jpg: form.size === 'smaller' || form.toJpg,
    names: form.names,
    layout: form.layout,
    include_private: form.includePrivate,
    include_hidden: form.includeHidden,
    list_file: form.listFile,
  };
}

export function destinationPath(form: ExportForm): string {
  const parent = form.parent.trim().replace(/\/+$/, '');
  let name = form.name.trim();
  if (!form.parent.trim() || !name) return '';
  if (form.pack === 'zip' && !name.toLowerCase().endsWith('.zip')) name += '.zip';
  // "/" joins: a "\" in a Linux folder's name is part of that name.
  return `${parent}/${name}`;
}

export const items = (n: number) => countText(n, 'item');

// The drive letter and colon, or the whole path.
export function driveOf(path: string): string {
  const match = /^[A-Za-z]:/.exec(path);
  return match ? match[0] : path;
}

export interface Room {
  text: string;
  enough: boolean;
}

export function roomText(estimate: ExportEstimate | null, parent: string): Room | null {
  if (!estimate || estimate.free_bytes === null) return null;
  const drive = driveOf(parent);
  if (estimate.free_bytes < estimate.bytes)
    return {
      text: `${drive} has only ${formatSize(estimate.free_bytes)} free. Choose another place, or make smaller copies.`,
      enough: false,
    };
  return { text: `${formatSize(estimate.free_bytes)} free on ${drive}.`, enough: true };
}

const BAD_CHARS = ['\\', '/', ':', '*', '?', '"', '<', '>', '|'];

// Why the export cannot start, or null when it can.
export function whyNotExport(ids: number[], estimate: ExportEstimate | null, form: ExportForm): string | null {
  if (ids.length === 0) return 'Nothing to export. There are no photos in this set. Choose other photos above.';
  if (!estimate) return 'Counting…';
  if (estimate.items === 0)
    return 'Nothing to export. Everything in this set is private or hidden. Tick them under Include, or choose other photos above.';
  if (!form.parent.trim()) return 'Choose the folder to save the export in.';
  const name = form.name.trim();
  if (!name) return form.pack === 'zip' ? 'Type a name for the zip file.' : 'Type a name for the new folder.';
  if (BAD_CHARS.some((c) => name.includes(c))) return `A name cannot have any of these in it: ${BAD_CHARS.join(' ')}`;
  if (/[. ]$/.test(form.name)) return 'A name cannot end with a dot or a space.';
  if (form.pack === 'zip' && estimate.dest_exists)
    return 'A file with that name is already there. Type another name for the zip file.';
  const room = roomText(estimate, form.parent);
  if (room && !room.enough) return 'There is not enough free room at this place for the export.';
  return null;
}

export function progressPercent(progress: ExportProgress | null, finished: boolean): number {
  if (finished) return 100;
  if (!progress) return 0;
  if (progress.bytes_total > 0) return Math.min(100, Math.round((progress.bytes_done / progress.bytes_total) * 100));
  if (progress.total > 0) return Math.round((progress.done / progress.total) * 100);
  return 0;
}

/**
 * The progress shown once the export has ended. Progress events are spaced out, so the last
 * entries may have sent none: a complete export shows every entry done. The end comes without a
 * result when its output path could not be shown.
 */
export function progressAtEnd(progress: ExportProgress | null, result: ExportResult | null): ExportProgress | null {
  const r = result?.report;
  if (progress && r && !r.failed && !r.stopped) return { ...progress, done: progress.total, bytes_done: progress.bytes_total };
  return progress;
}

export function reportSentence(report: ExportReport): string {
  if (report.failed) return `Stopped after ${items(report.exported)}. ${report.failed}`;
  if (report.stopped) return `Stopped after ${items(report.exported)} (${formatSize(report.bytes)}).`;
  let text = `Exported ${items(report.exported)} (${formatSize(report.bytes)}) to ${report.output}`;
  if (report.skipped > 0) text += `. ${items(report.skipped)} could not be exported.`;
  return text;
}

export function dialogTitle(running: boolean, report: ExportReport | null): string {
  if (running) return 'Exporting';
  if (!report || report.failed) return 'Export failed';
  if (report.stopped) return 'Export stopped';
  return 'Export complete';
}

export function countLine(progress: ExportProgress | null, running: boolean): string {
  if (progress) return `${groupDigits(progress.done)} of ${groupDigits(progress.total)}`;
  return running ? 'Starting…' : '';
}
