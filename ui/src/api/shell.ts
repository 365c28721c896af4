// Commands of the viewer, the windows, the menus and the Processing dialog.
import { callCommand } from './call';
import type { MenuBarMenu } from '../shell/registry';

export interface ScreenInfo {
  width: number;
  height: number;
  primary: boolean;
  current: boolean;
}

export interface PlaceAnswer {
  landmark?: string | null;
  locality?: string | null;
  [field: string]: unknown;
}

// The viewer.
export const liveClip = (photoId: number) => callCommand('live_clip', { photoId });
export const placeFor = (lat: number, lon: number, lang: string) =>
  callCommand<PlaceAnswer | null>('place_for', { lat, lon, lang, background: false });
export const openInDefaultPlayer = (id: number) => callCommand<void>('open_in_default_player', { id });

// Windows.
export const listScreens = () => callCommand<ScreenInfo[]>('list_screens');
export const enterFullScreen = (screen: number | null = null) => callCommand<void>('enter_full_screen', { screen });
export const leaveFullScreen = () => callCommand<void>('leave_full_screen');

// The photo commands of the menus.
export const copyToClipboard = (ids: number[], form: 'photo' | 'image' | 'paths') =>
  callCommand('copy_to_clipboard', { ids, form });
export const showInFolder = (id: number) => callCommand<void>('show_in_folder', { id });
export const openDataFolder = () => callCommand<void>('open_data_folder');

// Background work.
export const analysisSetPaused = (paused: boolean) => callCommand<void>('analysis_set_paused', { paused });
export const analysisRetry = () => callCommand<void>('analysis_retry');
export const cancelScan = () => callCommand<void>('cancel_scan');
export { copyToMaster, stopMasterCopy } from './exports';
// The menu bar's model for the window's native menu bar: true when the window shows it, false
// where there is none (a browser, a run without a window) and the page keeps its own menus.
export const setWindowMenu = (menus: MenuBarMenu[]) => callCommand<boolean>('set_window_menu', { menus });
