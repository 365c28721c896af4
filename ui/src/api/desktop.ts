// The desktop and lock-screen pictures and what Moxel changed on the desktop.
import { callCommand, type ArgsOf } from './call';

export type { OsItemState, OsStatus } from './wire.generated';

export type RevertWhat = ArgsOf<'os_revert'>['what'];

export const osStatus = () => callCommand('os_status');
export const osRevert = (what: RevertWhat) => callCommand('os_revert', { what });
export const openLockScreenSettings = () => callCommand('open_lock_screen_settings');
export const setDesktopPicture = (id: number) => callCommand('set_desktop_picture', { id });
export const setLockScreenPicture = (id: number) => callCommand('set_lock_screen_picture', { id });
