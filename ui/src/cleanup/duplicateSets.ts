// What the Duplicates tool shows of the sets it was given, as pure functions.
import type { DuplicateGroup } from '../api/cleanup';
import { countText, formatSize, parentFolder } from '../format/format';
import type { DuplicateStatus } from '../api/records';

// With sync copies hidden, a set loses them and a set left with one copy is not shown.
export function shownSets(sets: DuplicateGroup[], showSynced: boolean): DuplicateGroup[] {
  if (showSynced) return sets;
  const shown: DuplicateGroup[] = [];
  for (const set of sets) {
    if (set.synced.length === 0) {
      shown.push(set);
      continue;
    }
    const synced = new Set(set.synced);
    const photos = set.photos.filter((p) => !synced.has(p.id));
    if (photos.length >= 2) shown.push({ ...set, photos, synced: [] });
  }
  return shown;
}

// The copies of a set that may go: neither the one kept nor a sync copy.
export function extraCopies(set: DuplicateGroup) {
  const synced = new Set(set.synced);
  return set.photos.filter((p) => p.id !== set.keeper && !synced.has(p.id));
}

export function syncCopyCount(sets: DuplicateGroup[]): number {
  return sets.reduce((n, s) => n + s.synced.length, 0);
}

export function totalsText(status: DuplicateStatus): string {
  if (status.groups === 0) return 'No duplicates found';
  return `${countText(status.groups, 'set')} of duplicates · ${countText(status.extra_files, 'extra file')} · ${formatSize(status.extra_bytes)} could be freed`;
}

export function statusLine(status: DuplicateStatus): string {
  if (status.done < status.total) {
    const checking = `Checking for duplicates: ${status.done} of ${status.total} looked at.`;
    return status.groups > 0 ? `${checking} ${totalsText(status)}` : checking;
  }
  return totalsText(status);
}

export function removalMessage(count: number, bytes: number): string {
  return `${count} ${count === 1 ? 'file' : 'files'} (${formatSize(bytes)}) will be moved to the Trash. The one marked “Keep” in each set stays where it is. You can get them back from the Trash.`;
}

// The folder shown beside a file name.
export const folderOf = parentFolder;
