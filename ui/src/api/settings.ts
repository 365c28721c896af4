// The commands the Settings pages call besides the folder ones: effort and its speed report, the
// build's stamp and whether this is a debug build.
import { callCommand } from './call';

export interface PerfStage {
  name: string;
  count: number;
  mean_ms: number;
  max_ms: number;
  total_secs: number;
  from_secs: number;
  to_secs: number;
  avg_threads: number;
}

export interface PerfReport {
  level: number;
  level_name: string;
  workers: number;
  max_workers: number;
  cores: number;
  photos_done: number;
  photos_per_sec: number | null;
  average_per_sec: number | null;
  memory_mb: number | null;
  private_mb: number | null;
  cpu_percent: number | null;
  stages: PerfStage[];
}

export interface BuildInfo {
  commit: string;
  modified: boolean;
}

export const getEffort = () => callCommand<number>('get_effort');
export const setEffort = (level: number) => callCommand<void>('set_effort', { level });
export const perfReport = () => callCommand<PerfReport>('perf_report');
export const perfReset = () => callCommand<void>('perf_reset');
export const isDebugBuild = () => callCommand<boolean>('is_debug_build');
export const buildInfo = () => callCommand<BuildInfo>('build_info');
// The program's version, from the shell.
export const appVersion = () => callCommand<string>('app_version');
export const openDataFolder = () => callCommand<void>('open_data_folder');
export const dataFolderPath = () => callCommand<string>('data_folder_path');
export const resetLibrary = () => callCommand<void>('reset_library');

/** One model's files: where they go and which of them are there (at their declared size). */
export interface ModelFiles {
  model: 'search' | 'faces';
  version: string;
  folder: string;
  files: Array<{ name: string; size: number; present: boolean }>;
}
export const modelFilesStatus = () => callCommand<ModelFiles[]>('model_files_status');
