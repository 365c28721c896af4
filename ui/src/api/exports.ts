// The export and sync-folder commands and their records.
import { callCommand } from './call';
import type { OptionsDto, ToDto } from './wire.generated';

export type {
  ExportEstimate,
  ExportProgress,
  ExportReport,
  ExportResult,
  OptionsDto as ExportOptions,
  ToDto as ExportTarget,
} from './wire.generated';

export const exportEstimate = (ids: number[], opts: OptionsDto, dest: string | null) =>
  callCommand('export_estimate', { ids, opts, dest });
export const exportRun = (ids: number[], opts: OptionsDto, to: ToDto) => callCommand('export_run', { ids, opts, to });
export const exportStop = () => callCommand('export_stop');
export const exportShow = () => callCommand('export_show');

export type { MasterCopyStatus, Report as MasterReport, ShareCounts } from './wire.generated';

export const getMasterFolder = () => callCommand('get_master_folder');
export const setMasterFolder = (path: string | null) => callCommand('set_master_folder', { path });
export const getSyncSubfolder = () => callCommand('get_sync_subfolder');
export const setSyncSubfolder = (name: string) => callCommand('set_sync_subfolder', { name });
export const setFolderFeeds = (id: number, feeds: boolean) => callCommand('set_folder_feeds', { id, feeds });
export const shareCounts = () => callCommand('share_counts');
export const copyToMaster = () => callCommand('copy_to_master');
export const stopMasterCopy = () => callCommand('stop_master_copy');
export const masterCopyStatus = () => callCommand('master_copy_status');
