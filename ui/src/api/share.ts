// OneDrive sign-in and account, view-only links, and handing files to other programs (the
// clipboard is the shell's: `copyToClipboard` of api/shell).
import { callCommand } from './call';

export interface OneDriveAccount {
  name: string;
  email: string;
  used: number;
  total: number;
  shared_items: number;
  shared_bytes: number;
}

/** The payload of "onedrive-code": the code to type and the page to type it on. */
export interface OneDriveCode {
  code: string;
  url: string;
}

/** The payload of "share-link-progress". */
export interface ShareLinkProgress {
  phase: 'looking' | 'uploading' | 'linking';
  file: string;
  done: number;
  total: number;
  mbps: number;
}

export const onedriveConnected = () => callCommand<boolean>('onedrive_connected');
/** Runs the whole sign-in; answers when it has ended. */
export const onedriveConnect = () => callCommand<void>('onedrive_connect');
export const onedriveConnectStop = () => callCommand<void>('onedrive_connect_stop');
export const onedriveDisconnect = () => callCommand<void>('onedrive_disconnect');
export const onedriveAccount = () => callCommand<OneDriveAccount>('onedrive_account');
export const linkNeedsCopy = (ids: number[]) => callCommand<boolean>('link_needs_copy', { ids });
export const getShareLink = (ids: number[]) => callCommand<string>('get_share_link', { ids });
export const stopShareLink = () => callCommand<void>('stop_share_link');
export const openWebLink = (url: string) => callCommand<void>('open_web_link', { url });
export const sharePhotos = (ids: number[]) => callCommand<void>('share_photos', { ids });
