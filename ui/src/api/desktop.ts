// The desktop and lock-screen pictures and what Moxel changed on the desktop.
import { callCommand } from './call';

export interface OsItemState {
  ours: boolean;
  original: string | null;
}

export interface OsStatus {
  desktop: OsItemState;
  lock: OsItemState;
  saver: OsItemState;
  scheduled: boolean;
  supported: boolean;
}

export type RevertWhat = 'desktop' | 'lock' | 'saver' | 'daily' | 'all';

export const osStatus = () => callCommand<OsStatus>('os_status');
export const osRevert = (what: RevertWhat) => callCommand<string[]>('os_revert', { what });
export const openLockScreenSettings = () => callCommand<void>('open_lock_screen_settings');
export const setDesktopPicture = (id: number) => callCommand<void>('set_desktop_picture', { id });
export const setLockScreenPicture = (id: number) => callCommand<void>('set_lock_screen_picture', { id });
