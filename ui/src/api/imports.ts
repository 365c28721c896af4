// The import commands and their records: drives and sources, zip looks, keeping and stopping.
import { callCommand } from './call';

export interface ImportDrive {
  path: string;
  label: string;
  key: string;
  card: boolean;
}

export interface ImportSummary {
  photos: number;
  videos: number;
  bytes: number;
  new: number;
  kept_before: number;
  looks_same: number;
  first: number | null;
  last: number | null;
}

export interface ImportSource {
  id: number;
  path: string;
  label: string;
  key: string;
  scanning: boolean;
  extracting: boolean;
  inbox: boolean;
  summary: ImportSummary;
}

export interface ZipLook {
  name: string;
  photos: number;
  videos: number;
  other: number;
  archives: number;
  encrypted: number;
  unsafe_names: number;
  too_big: number;
  bytes: number;
  free: number;
  fits: boolean;
}

export interface ImportScanProgress {
  source: number;
  seen: number;
  indexed: number;
  to_index: number;
}
export interface ImportScanDone {
  source: number;
  error: string | null;
  summary: ImportSummary | null;
  /** Names the files the read left out because their names are not valid text. */
  warning: string | null;
}
export interface ImportExtractProgress {
  source: number;
  done: number;
  total: number;
  bytes_done: number;
  bytes_total: number;
  photos: number;
  videos: number;
}
export interface ImportExtractDone {
  source: number;
  error: string | null;
  report: { extracted: number; bytes: number; failed: number; problems: string[]; stopped: boolean } | null;
}
export interface ImportProgress {
  done: number;
  total: number;
  bytes_done: number;
  bytes_total: number;
}
export interface ImportReport {
  batch: number;
  copied: number;
  already: number;
  failed: number;
  problems: string[];
  bytes: number;
  stopped: boolean;
}
export interface ImportDone {
  source: number;
  error: string | null;
  report: ImportReport | null;
}

export type KeepChoice = 'new' | 'picked' | 'unpicked';

export const importAvailable = () => callCommand<ImportDrive[]>('import_available');
export const importSources = () => callCommand<ImportSource[]>('import_sources');
export const importOpen = (path: string, label: string | null) => callCommand<number>('import_open', { path, label });
export const importZipLook = (path: string) => callCommand<ZipLook>('import_zip_look', { path });
export const importZipExtract = (path: string) => callCommand<number>('import_zip_extract', { path });
export const importPickedCount = (source: number) => callCommand<number>('import_picked_count', { source });
export const importKeep = (
  source: number,
  which: KeepChoice,
  dest: number,
  subfolder: string | null,
  tag: string | null,
) => callCommand<void>('import_keep', { source, which, dest, layout: 'year-date', subfolder, tag });
export const importStop = () => callCommand<void>('import_stop');
export const importClose = (id: number) => callCommand<void>('import_close', { id });
export const importDiscard = (id: number) => callCommand<void>('import_discard', { id });
