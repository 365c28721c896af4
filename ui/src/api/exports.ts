// The export and sync-folder commands and their records.
import { callCommand } from './call';
import type { ExportResult } from './wire.generated';

export interface ExportOptions {
  size: 'original' | 'smaller';
  to_jpg: boolean;
  names: 'keep' | 'date-first';
  layout: 'year-date' | 'year-month' | 'moxel' | 'flat';
  include_private: boolean;
  include_hidden: boolean;
  list_file: boolean;
}

export interface ExportEstimate {
  items: number;
  bytes: number;
  left_out: { private: number; hidden: number; extra_copies: number; missing: number };
  private_in_set: number;
  hidden_in_set: number;
  heic_in_set: number;
  free_bytes: number | null;
  dest_exists: boolean;
}

export type { ExportProgress, ExportReport, ExportResult } from './wire.generated';

export const exportEstimate = (ids: number[], opts: ExportOptions, dest: string | null) =>
  callCommand<ExportEstimate>('export_estimate', { ids, opts, dest });
export const exportRun = (ids: number[], opts: ExportOptions, to: { kind: 'folder' | 'zip'; path: string }) =>
  callCommand<null>('export_run', { ids, opts, to });
export const exportStop = () => callCommand<null>('export_stop');
export const exportResult = () => callCommand<ExportResult | null>('export_result');
export const exportShow = () => callCommand<null>('export_show');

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
