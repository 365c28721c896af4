// OneDrive sign-in and account, view-only links, and handing files to other programs (the
// clipboard is the shell's: `copyToClipboard` of api/shell).
import { callCommand } from './call';

export type { OneDriveAccount, OneDriveCode, ShareLinkProgress } from './wire.generated';

export const onedriveConnected = () => callCommand('onedrive_connected');
/** Runs the whole sign-in; answers when it has ended. */
export const onedriveConnect = () => callCommand('onedrive_connect');
export const onedriveConnectStop = () => callCommand('onedrive_connect_stop');
export const onedriveDisconnect = () => callCommand('onedrive_disconnect');
export const onedriveAccount = () => callCommand('onedrive_account');
export const linkNeedsCopy = (ids: number[]) => callCommand('link_needs_copy', { ids });
export const getShareLink = (ids: number[]) => callCommand('get_share_link', { ids });
export const stopShareLink = () => callCommand('stop_share_link');
export const openWebLink = (url: string) => callCommand('open_web_link', { url });
export const sharePhotos = (ids: number[]) => callCommand('share_photos', { ids });
