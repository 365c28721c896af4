// The Import tool's sentences, made from the records the back end sends.
import type { ImportReport, ImportSource, ZipLook } from '../api/imports';
import { countText, formatSize } from '../format/format';

function kinds(photos: number, videos: number, joiner: string): string {
  const parts: string[] = [];
  if (photos > 0) parts.push(countText(photos, 'photo'));
  if (videos > 0) parts.push(countText(videos, 'video'));
  return parts.join(joiner);
}

/** The "Found:" line of an idle source. */
export function foundText(source: ImportSource): string {
  const s = source.summary;
  if (s.photos === 0 && s.videos === 0) return 'No photos or videos';
  return `${kinds(s.photos, s.videos, ', ')} (${formatSize(s.bytes)})`;
}

/** While extracting: the kinds so far and the bytes, else "Starting…". */
export function extractingText(p: { photos: number; videos: number; bytes_done: number; bytes_total: number } | null): string {
  if (!p || (p.photos === 0 && p.videos === 0)) return 'Starting…';
  return `${kinds(p.photos, p.videos, ', ')} (${formatSize(p.bytes_done)} of ${formatSize(p.bytes_total)})`;
}

export function readingText(seen: number): string {
  return seen > 0 ? countText(seen, 'photo or video', 'photos or videos') : 'Starting…';
}

/** The sentence after an import. */
export function outcomeText(r: ImportReport): string {
  const parts: string[] = [];
  if (r.stopped) parts.push('Stopped.');
  if (r.copied > 0) parts.push(`Imported ${countText(r.copied, 'item')} (${formatSize(r.bytes)}).`);
  if (r.already > 0) parts.push(`${r.already} ${r.already === 1 ? 'was' : 'were'} already in your folder.`);
  if (r.failed > 0) parts.push(`${r.failed} could not be imported.`);
  if (r.stopped && r.copied === 0 && r.already === 0) return 'Stopped before anything was imported.';
  return parts.length ? parts.join(' ') : 'Nothing was imported.';
}

export interface ZipPoint {
  text: string;
  warn?: boolean;
}

/** The zip dialog's points. */
export function zipPoints(z: ZipLook): ZipPoint[] {
  const points: ZipPoint[] = [];
  const empty = z.photos === 0 && z.videos === 0;
  if (empty) points.push({ text: 'There are no photos or videos in this zip.' });
  else {
    let first = `${kinds(z.photos, z.videos, ' and ')}, ${formatSize(z.bytes)}.`;
    if (z.other > 0) first += ` ${countText(z.other, 'other file')} will be left out.`;
    points.push({ text: first });
  }
  const entries = (n: number) => countText(n, 'entry', 'entries');
  if (z.unsafe_names > 0)
    points.push({ text: `${entries(z.unsafe_names)} ${z.unsafe_names === 1 ? 'has an unsafe name' : 'have unsafe names'} and will be skipped.` });
  if (z.encrypted > 0)
    points.push({ text: `${entries(z.encrypted)} ${z.encrypted === 1 ? 'is' : 'are'} encrypted and will be skipped.` });
  if (z.too_big > 0)
    points.push({
      text: `${entries(z.too_big)} ${z.too_big === 1 ? 'expands' : 'expand'} far more than ${z.too_big === 1 ? 'it' : 'they'} should and will be skipped.`,
    });
  if (z.archives > 0) points.push({ text: `${countText(z.archives, 'zip')} inside this zip will not be opened.` });
  if (!empty) {
    if (z.fits) points.push({ text: `Needs ${formatSize(z.bytes)}. ${formatSize(z.free)} is free where the Inbox is.` });
    else points.push({ text: `Needs ${formatSize(z.bytes)} but only ${formatSize(z.free)} is free where the Inbox is.`, warn: true });
  }
  return points;
}

/** Whether a source's label already shows its path (as it is spelt, trailing "/" aside). */
export function labelShowsPath(label: string, path: string): boolean {
  const trim = (t: string) => t.replace(/\/+$/, '');
  return trim(label).includes(trim(path));
}

/**
 * A drive's entry in "Import from:": a camera card says so after its label, inside the label's own
 * parentheses when it has them (the mount's name: "EOS_DIGITAL (Card, camera card)"), and not at
 * all when the label already says it ("Camera card").
 */
export function driveChoiceLabel(drive: { label: string; card: boolean }): string {
  const label = drive.label;
  if (!drive.card || /camera card/i.test(label)) return label;
  return label.endsWith(')') ? `${label.slice(0, -1)}, camera card)` : `${label} (camera card)`;
}
