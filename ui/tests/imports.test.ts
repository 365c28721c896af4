import { describe, expect, it } from 'vitest';
import { driveChoiceLabel, labelShowsPath, outcomeText, zipPoints } from '../src/transfer/importTexts';

const look = {
  name: 'trip.zip', photos: 4, videos: 1, other: 1, archives: 1, encrypted: 0, unsafe_names: 1, too_big: 0,
  bytes: 2048, free: 1024, fits: false,
};
const report = { batch: 1, copied: 0, already: 0, failed: 0, problems: [], bytes: 0, stopped: false };

describe('import texts', () => {
  it('describes a zip and the room it needs', () => {
    expect(zipPoints(look).map((p) => p.text)).toEqual([
      '4 photos and 1 video, 2.0 KB. 1 other file will be left out.',
      '1 entry has an unsafe name and will be skipped.',
      '1 zip inside this zip will not be opened.',
      'Needs 2.0 KB but only 1.0 KB is free where the Inbox is.',
    ]);
    expect(zipPoints({ ...look, photos: 0, videos: 0, other: 0, archives: 0, unsafe_names: 0 })).toEqual([
      { text: 'There are no photos or videos in this zip.' },
    ]);
  });
  it('sums up an import', () => {
    expect(outcomeText({ ...report, copied: 3, bytes: 3072, already: 1 })).toBe('Imported 3 items (3.0 KB). 1 was already in your folder.');
    expect(outcomeText({ ...report, stopped: true })).toBe('Stopped before anything was imported.');
    expect(outcomeText(report)).toBe('Nothing was imported.');
    expect(outcomeText({ ...report, failed: 2, already: 2 })).toBe('2 were already in your folder. 2 could not be imported.');
  });
  it('tells whether a label shows its path', () => {
    expect(labelShowsPath('Card (/media/u/card/)', '/media/u/card')).toBe(true);
    expect(labelShowsPath('Card (/media/u/CARD/)', '/media/u/card')).toBe(false);
    expect(labelShowsPath('Card', '/media/u/CARD')).toBe(false);
  });

  it('names a camera card once in the drive choices', () => {
    const cases: Array<[string, boolean, string]> = [
      ['EOS_DIGITAL (Card)', true, 'EOS_DIGITAL (Card, camera card)'],
      ['CARD', true, 'CARD (camera card)'],
      ['EOS_DIGITAL (sdb1)', true, 'EOS_DIGITAL (sdb1, camera card)'],
      ['EOS_DIGITAL', true, 'EOS_DIGITAL (camera card)'],
      ['Camera card', true, 'Camera card'],
      ['Cardiff photos (sdb1)', true, 'Cardiff photos (sdb1, camera card)'],
      ['STICK (usb)', false, 'STICK (usb)'],
    ];
    for (const [label, card, shown] of cases) expect(driveChoiceLabel({ label, card }), label).toBe(shown);
  });
});
