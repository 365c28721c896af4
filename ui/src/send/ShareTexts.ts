// The texts of the Share panel, the OneDrive link progress and the OneDrive settings page.
import type { OneDriveAccount, ShareLinkProgress } from '../api/share';
import { countText, formatSize } from '../format/format';

export const MOST_TO_SHARE = 100;
export const COPIED_MS = 1500;

/** A failure that says OneDrive must be connected first. */
export const needsConnect = (text: string) => text.includes('Connect OneDrive');

export function progressPercent(p: ShareLinkProgress | null): number {
  if (!p || p.total <= 0) return 0;
  return Math.min(100, Math.round((p.done * 100) / p.total));
}

export function progressLine(p: ShareLinkProgress | null): string {
  if (!p) return 'Starting…';
  if (p.phase === 'looking') return 'Looking in your OneDrive…';
  if (p.phase === 'linking') return 'Making the link…';
  return `Uploading ${p.file}: ${formatSize(p.done)} of ${formatSize(p.total)} (${p.mbps.toFixed(1)} MB/s)`;
}

export function shareLead(count: number): string {
  if (count === 0) return 'Nothing is chosen to share.';
  return `${countText(count, 'photo or video')} to share.`;
}

export function copiedFirstNote(count: number): string {
  return `${count === 1 ? 'The file is' : 'The files are'} copied to your OneDrive first.`;
}

export function connectedAs(account: OneDriveAccount | null): string {
  if (!account) return 'Connected.';
  return account.email ? `Connected as ${account.name} (${account.email}).` : `Connected as ${account.name}.`;
}

export function storageFact(account: OneDriveAccount): string {
  return `Storage: ${formatSize(account.used)} used of ${formatSize(account.total)}.`;
}

export function sharedFact(account: OneDriveAccount): string {
  const shared =
    account.shared_items === 0 ? 'nothing in it' : `${countText(account.shared_items, 'item')}, ${formatSize(account.shared_bytes)}`;
  return `Moxel shared: ${shared}.`;
}
