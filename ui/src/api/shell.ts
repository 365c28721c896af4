// Commands of the viewer, the windows, the menus and the Processing dialog.
import { callCommand } from './call';
import type { MenuForm } from './wire.generated';

export type { ScreenInfo } from './wire.generated';
export { placeFor } from './places';

// The viewer.
export const liveClip = (photoId: number) => callCommand('live_clip', { photoId });
export const openInDefaultPlayer = (id: number) => callCommand('open_in_default_player', { id });

// Windows.
export const listScreens = () => callCommand('list_screens');
export const enterFullScreen = (screen: number | null = null) => callCommand('enter_full_screen', { screen });
export const leaveFullScreen = () => callCommand('leave_full_screen');

// The photo commands of the menus.
export const copyToClipboard = (ids: number[], form: 'photo' | 'image' | 'paths') =>
  callCommand('copy_to_clipboard', { ids, form });
export const showInFolder = (id: number) => callCommand('show_in_folder', { id });
export const openDataFolder = () => callCommand('open_data_folder');

// Background work.
export const analysisSetPaused = (paused: boolean) => callCommand('analysis_set_paused', { paused });
export const analysisRetry = () => callCommand('analysis_retry');
export const cancelScan = () => callCommand('cancel_scan');
export { copyToMaster, stopMasterCopy } from './exports';
// The menu bar's model for the window's native menu bar: true when the window shows it, false
// where there is none (a browser, a run without a window) and the page keeps its own menus.
export const setWindowMenu = (menus: MenuForm[]) => callCommand('set_window_menu', { menus });
