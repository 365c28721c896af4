import { describe, expect, it } from 'vitest';
import type { EmailInfo } from '../src/api/mail';
import {
  addressError,
  addressPieces,
  estimate,
  heading,
  modeOptions,
  sentNote,
  startingMode,
  subjectArgument,
  summaryRest,
  tooBig,
} from '../src/send/emailForm';
import { limitChoices, limitHint } from '../src/settings/emailPage';

const facts = (over: Partial<EmailInfo>): EmailInfo => ({
  count: 1, photos: 1, videos: 0, total_bytes: 1000, largest_bytes: 1000, subject: 'S', ...over,
});

describe('the size test', () => {
  it('lets a set reach the limit exactly, and not one byte more', () => {
    // 15,728,640 bytes of estimate is 15 MiB; find the largest total at or under it.
    let total = 11_618_000;
    while (estimate(total + 1) <= 15 * 1_048_576) total++;
    expect(tooBig(total, 15)).toBe(false);
    expect(tooBig(total + 1, 15)).toBe(true);
    expect(estimate(16_000_000)).toBe(21_653_333);
  });

  it('starts too-big photos smaller and too-big videos as a link', () => {
    expect(startingMode(facts({ count: 3, photos: 3, total_bytes: 16_000_000 }), 20)).toBe('smaller');
    expect(startingMode(facts({ count: 3, photos: 0, videos: 3, total_bytes: 16_000_000 }), 20)).toBe('link');
    expect(startingMode(facts({ total_bytes: 1000 }), 20)).toBe('asis');
  });

  it('offers a single too-big photo no split, and names the copy', () => {
    const options = modeOptions(facts({ total_bytes: 16_000_000 }), 20, true);
    expect(options.map((o) => o.mode)).toEqual(['smaller', 'link', 'asis']);
    expect(options[1].lines[1]).toBe('The file is copied to your OneDrive first, which can take a while.');
    expect(options[2].lines).toEqual(['One email with everything as it is.', 'It may be refused.']);
    const mixed = modeOptions(facts({ count: 2, photos: 1, videos: 1 }), 20, false);
    expect(mixed.map((o) => o.mode)).toEqual(['smaller', 'split', 'asis']);
    expect(mixed[0].lines[1]).toBe('Videos are sent as they are.');
  });
});

describe('the texts', () => {
  it('words the heading and the summary', () => {
    expect(heading(facts({ count: 3, photos: 2, videos: 1 }))).toBe('Sending 2 photos and 1 video');
    expect(heading(facts({ count: 0, photos: 0 }))).toBe('Sending Nothing');
    expect(summaryRest(facts({}), 20)).toBe(' in all. We think it will fit in a single email.');
    expect(summaryRest(facts({ count: 2, total_bytes: 30_000_000 }), 20)).toBe(
      ' in all. Email services usually accept about 20 MB in a message, and sending makes attachments about a third bigger.',
    );
  });

  it('sends no subject when the proposed one was left, spaces aside', () => {
    expect(subjectArgument('  Photos: 2 items ', 'Photos: 2 items')).toBeNull();
    expect(subjectArgument(' Trip ', 'Photos: 2 items')).toBe('Trip');
  });

  it('notes several emails and files shown in the file manager', () => {
    expect(sentNote('mail', 3)).toBe('Opened 3 emails.');
    expect(sentNote('mail', 1)).toBe('');
    expect(sentNote('share', 1)).toMatch(/shown in your file manager/);
  });

  it('offers the limit choices with the current one sorted in', () => {
    expect(limitChoices(20)).toEqual([10, 15, 20, 25, 35]);
    expect(limitChoices(42)).toEqual([10, 15, 20, 25, 35, 42]);
    expect(limitChoices(12)).toEqual([10, 12, 15, 20, 25, 35]);
    expect(limitHint(20)).toBe('Sending makes attachments about a third bigger, so photos totalling 15 MB fit in a 20 MB limit.');
  });
});

describe('the address check', () => {
  it('reports the first piece that is not an address', () => {
    expect(addressPieces(' a@b.co,, c@d.co;\ne@f.co ')).toEqual(['a@b.co', 'c@d.co', 'e@f.co']);
    expect(addressError('')).toBeNull();
    expect(addressError('a@b.co, c@nodot')).toBe('\u201cc@nodot\u201d is not an email address.');
    for (const bad of ['@b.co', 'a@', 'a@.b.co', 'a@b.co.', 'a@b@c.co', 'a:b@c.co', 'a[b@c.co', 'é@b.co', `${'a'.repeat(250)}@b.co`]) {
      expect(addressError(bad)).toBe(`\u201c${bad}\u201d is not an email address.`);
    }
  });
});
