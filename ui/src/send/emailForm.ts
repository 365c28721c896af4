// The rules of the Email form that do not need the screen: the size test, the send options and
// the starting one, the heading and summary texts and the check of the "To" text.
import { countText, formatSize } from '../format/format';
import type { EmailInfo, EmailMode } from '../api/mail';

export const MB = 1_048_576;
export const MOST_SUBJECT = 200;
export const MOST_MESSAGE = 5000;

/** The estimated size of one message holding `total` bytes of files. */
export function estimate(total: number): number {
  return total + Math.floor(total / 3) + Math.floor(total / 50);
}

export function tooBig(total: number, limitMb: number): boolean {
  return estimate(total) > limitMb * MB;
}

export function startingMode(info: EmailInfo, limitMb: number): EmailMode {
  if (!tooBig(info.total_bytes, limitMb)) return 'asis';
  return info.photos === 0 ? 'link' : 'smaller';
}

export interface ModeOption {
  mode: EmailMode;
  label: string;
  lines: string[];
  bold?: string;
}

export function modeOptions(info: EmailInfo, limitMb: number, needsCopy: boolean): ModeOption[] {
  const big = tooBig(info.total_bytes, limitMb);
  const options: ModeOption[] = [];
  if (info.photos > 0) {
    options.push({
      mode: 'smaller',
      label: 'Make them smaller',
      lines: [
        'Sends smaller copies of the pictures (2048 pixels on the longest side, the whole picture, nothing cropped).',
        ...(info.videos > 0 ? ['Videos are sent as they are.'] : []),
      ],
      bold: 'Your originals remain untouched.',
    });
  }
  if (big) {
    const copy = needsCopy
      ? [`${info.count === 1 ? 'The file is' : 'The files are'} copied to your OneDrive first, which can take a while.`]
      : [];
    options.push({
      mode: 'link',
      label: 'Send a link',
      lines: ['Emails a view-only OneDrive link that opens in the person\u2019s browser.', ...copy],
    });
  }
  if (info.count > 1) {
    options.push({
      mode: 'split',
      label: 'Send in several emails',
      lines: ['As many emails as it takes, each under the limit, in date order. The files are sent as they are.'],
    });
  }
  options.push({
    mode: 'asis',
    label: 'Send as is',
    lines: ['One email with everything as it is.', ...(big ? ['It may be refused.'] : [])],
  });
  return options;
}

export function heading(info: EmailInfo): string {
  const parts: string[] = [];
  if (info.photos > 0) parts.push(countText(info.photos, 'photo'));
  if (info.videos > 0) parts.push(countText(info.videos, 'video'));
  return `Sending ${parts.length ? parts.join(' and ') : 'Nothing'}`;
}

/** The summary after the total size, which the form shows in bold before it. */
export function summaryRest(info: EmailInfo, limitMb: number): string {
  if (tooBig(info.total_bytes, limitMb)) {
    return ` in all. Email services usually accept about ${limitMb} MB in a message, and sending makes attachments about a third bigger.`;
  }
  return ` in all. We think ${info.count === 1 ? 'it' : 'they'} will fit in a single email.`;
}

export const totalText = (info: EmailInfo) => formatSize(info.total_bytes);

const SPECIALS = '<>()[]\\",:;';

function isAddress(piece: string): boolean {
  if (piece.length > 254) return false;
  for (const ch of piece) {
    const code = ch.codePointAt(0) ?? 0;
    if (code < 33 || code > 126 || SPECIALS.includes(ch)) return false;
  }
  const at = piece.indexOf('@');
  if (at <= 0) return false;
  const domain = piece.slice(at + 1);
  return !domain.includes('@') && domain.includes('.') && !domain.startsWith('.') && !domain.endsWith('.');
}

/** The pieces of a "To" text: cut at runs of commas, semicolons and white space. */
export function addressPieces(text: string): string[] {
  return text.split(/[\s,;]+/u).filter((p) => p !== '');
}

/** The sentence for the first piece that is not an address, or null when all are. */
export function addressError(text: string): string | null {
  for (const piece of addressPieces(text)) {
    if (!isAddress(piece)) return `\u201c${piece}\u201d is not an email address.`;
  }
  return null;
}

/** The subject argument: absent when the user left the proposed one (spaces aside). */
export function subjectArgument(typed: string, proposed: string): string | null {
  const trimmed = typed.trim();
  return trimmed === proposed.trim() ? null : trimmed;
}

// This desktop has no share sheet: with no mail program to take the message, the files are shown
// in the file manager, and the user needs to hear that nothing was sent or opened.
export function sentNote(route: string, emails: number): string {
  if (emails > 1) return `Opened ${emails} emails.`;
  if (route === 'share') {
    return 'No email program took the message, so the files are shown in your file manager: attach them to a new email there.';
  }
  return '';
}

export const UPLOAD_PHASES: Record<string, string> = {
  looking: 'Looking in your OneDrive\u2026',
  linking: 'Making the link\u2026',
};
