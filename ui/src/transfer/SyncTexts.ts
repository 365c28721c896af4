// The Sync tool's texts, kept apart from the screen so they can be tested alone.
import type { MasterCopyStatus, MasterReport } from '../api/exports';
import { countText } from '../format/format';

export function syncStatusText(status: MasterCopyStatus): string {
  if (status.running) return 'Syncing. The Processing button at the top right shows how far it has got.';
  if (status.pending === 0) return 'Nothing is waiting to be synced.';
  return `${countText(status.pending, 'item')} ${status.pending === 1 ? 'is' : 'are'} waiting to be synced.`;
}

function amountText(bytes: number): string {
  const mb = bytes / 1_000_000;
  if (mb >= 1000) return `${(mb / 1000).toFixed(1)} GB`;
  return `${Math.round(mb)} MB`;
}

function timeText(seconds: number): string {
  if (seconds < 60) return `${seconds} s`;
  return `${Math.floor(seconds / 60)} min ${seconds % 60} s`;
}

export function lastSyncText(report: MasterReport): string {
  const parts: string[] = [];
  if (report.copied > 0) parts.push(`${report.copied} synced`);
  if (report.already > 0) parts.push(`${report.already} already there`);
  if (report.failed > 0) parts.push(`${report.failed} failed`);
  let text = `Last sync: ${parts.length ? parts.join(', ') : 'nothing to sync'}`;
  if (report.copied > 0 && report.seconds >= 1) {
    const rate = (report.bytes / 1_000_000 / report.seconds).toFixed(1);
    text += ` (${amountText(report.bytes)} in ${timeText(report.seconds)}, ${rate} MB/s)`;
  }
  text += '.';
  if (report.paused) text += ` Stopped: ${report.paused}.`;
  return text;
}

// The sync folder joined with the subfolder ("/" joins: a "\" in a Linux name is part of it).
export function copiesGoInto(master: string, subfolder: string): string {
  const sub = subfolder.trim().split('/').filter(Boolean).join('/');
  if (!sub) return master;
  return `${master.replace(/\/+$/, '')}/${sub}`;
}
