// The import commands and their records: drives and sources, zip looks, keeping and stopping.
import { callCommand } from './call';
import type { DeclaredCommands } from './wire.generated';

export type {
  ImportDone,
  ImportDrive,
  ImportExtractDone,
  ImportExtractProgress,
  ImportProgress,
  ImportReport,
  ImportScanDone,
  ImportScanProgress,
  ImportSource,
  ImportSummary,
  ZipExtractReport,
  ZipLook,
} from './wire.generated';

// What a keep takes: the words the back end reads.
export type KeepChoice = DeclaredCommands['import_keep']['args']['which'];

export const importAvailable = () => callCommand('import_available');
export const importSources = () => callCommand('import_sources');
export const importOpen = (path: string, label: string | null) => callCommand('import_open', { path, label });
export const importZipLook = (path: string) => callCommand('import_zip_look', { path });
export const importZipExtract = (path: string) => callCommand('import_zip_extract', { path });
export const importPickedCount = (source: number) => callCommand('import_picked_count', { source });
export const importKeep = (
  source: number,
  which: KeepChoice,
  dest: number,
  subfolder: string | null,
  tag: string | null,
) => callCommand('import_keep', { source, which, dest, layout: 'year-date', subfolder, tag });
export const importStop = () => callCommand('import_stop');
export const importClose = (id: number) => callCommand('import_close', { id });
export const importDiscard = (id: number) => callCommand('import_discard', { id });
