// The commands the Settings pages call besides the folder ones: effort and its speed report, the
// build's stamp and whether this is a debug build.
import { callCommand } from './call';

export type { BuildStamp, ModelFiles, ModelFileState, PerfReport, PerfStage } from './wire.generated';

export const getEffort = () => callCommand('get_effort');
export const setEffort = (level: number) => callCommand('set_effort', { level });
export const perfReport = () => callCommand('perf_report');
export const perfReset = () => callCommand('perf_reset');
export const isDebugBuild = () => callCommand('is_debug_build');
export const buildInfo = () => callCommand('build_info');
// The program's version, from the shell.
export const appVersion = () => callCommand('app_version');
export { openDataFolder } from './shell';
export const dataFolderPath = () => callCommand('data_folder_path');
export const resetLibrary = () => callCommand('reset_library');

/** Each model's files: where they go and which of them are there (at their declared size). */
export const modelFilesStatus = () => callCommand('model_files_status');
