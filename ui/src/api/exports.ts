// The export and sync-folder commands and their records.
import { callCommand } from './call';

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

export interface ExportProgress {
  done: number;
  total: number;
  bytes_done: number;
  bytes_total: number;
  current: string;
}

export interface ExportReport {
  exported: number;
  bytes: number;
  problems: string[];
  skipped: number;
  stopped: boolean;
  failed: string | null;
  output: string;
}

export interface ExportResult {
  error: string | null;
  report: ExportReport | null;
}

export const exportEstimate = (ids: number[], opts: ExportOptions, dest: string | null) =>
  callCommand<ExportEstimate>('export_estimate', { ids, opts, dest });
export const exportRun = (ids: number[], opts: ExportOptions, to: { kind: 'folder' | 'zip'; path: string }) =>
  callCommand<null>('export_run', { ids, opts, to });
export const exportStop = () => callCommand<null>('export_stop');
export const exportResult = () => callCommand<ExportResult | null>('export_result');
export const exportShow = () => callCommand<null>('export_show');

export interface MasterReport {
  at: number;
  copied: number;
  already: number;
  failed: number;
  paused: string | null;
  problems: string[];
  seconds: number;
  bytes: number;
}

export interface MasterCopyStatus {
  pending: number;
  copied: number;
  running: boolean;
  last: MasterReport | null;
}

export interface ShareCounts {
  unsynced: number;
  private: number;
}

export const getMasterFolder = () => callCommand<string | null>('get_master_folder');
export const setMasterFolder = (path: string | null) => callCommand<null>('set_master_folder', { path });
export const getSyncSubfolder = () => callCommand<string | null>('get_sync_subfolder');
export const setSyncSubfolder = (name: string) => callCommand<null>('set_sync_subfolder', { name });
export const setFolderFeeds = (id: number, feeds: boolean) => callCommand<null>('set_folder_feeds', { id, feeds });
export const shareCounts = () => callCommand<ShareCounts>('share_counts');
export const copyToMaster = () => callCommand<null>('copy_to_master');
export const stopMasterCopy = () => callCommand<null>('stop_master_copy');
export const masterCopyStatus = () => callCommand<MasterCopyStatus>('master_copy_status');
