import { describe, expect, it } from 'vitest';
import type { OneDriveAccount, ShareLinkProgress } from '../src/api/share';
import { connectedAs, copiedFirstNote, needsConnect, progressLine, progressPercent, shareLead, sharedFact, storageFact } from '../src/send/ShareTexts';

const progress = (p: Partial<ShareLinkProgress>): ShareLinkProgress => ({ phase: 'uploading', file: 'a.jpg', done: 0, total: 0, mbps: 0, ...p });

describe('the OneDrive link progress', () => {
  it('fills the bar by bytes, rounded and at most full', () => {
    const cases: Array<[ShareLinkProgress | null, number]> = [
      [null, 0],
      [progress({ done: 5, total: 0 }), 0],
      [progress({ done: 1, total: 3 }), 33],
      [progress({ done: 2, total: 3 }), 67],
      [progress({ done: 9, total: 3 }), 100],
    ];
    for (const [p, percent] of cases) expect(progressPercent(p)).toBe(percent);
  });

  it('says what is happening in each phase', () => {
    expect(progressLine(null)).toBe('Starting…');
    expect(progressLine(progress({ phase: 'looking' }))).toBe('Looking in your OneDrive…');
    expect(progressLine(progress({ phase: 'linking', file: '' }))).toBe('Making the link…');
    expect(progressLine(progress({ done: 1536, total: 3 * 1048576, mbps: 2.345 }))).toBe('Uploading a.jpg: 1.5 KB of 3.0 MB (2.3 MB/s)');
  });
});

describe('the Share panel and the OneDrive page texts', () => {
  const account: OneDriveAccount = { name: 'Ann', email: '', used: 1024, total: 1048576, shared_items: 0, shared_bytes: 0 };

  it('counts the chosen items and the copy note by number', () => {
    expect(shareLead(0)).toBe('Nothing is chosen to share.');
    expect(shareLead(1)).toBe('1 photo or video to share.');
    expect(shareLead(3)).toBe('3 photo or videos to share.');
    expect(copiedFirstNote(1)).toBe('The file is copied to your OneDrive first.');
    expect(copiedFirstNote(2)).toBe('The files are copied to your OneDrive first.');
  });

  it('names the account and what Moxel put in OneDrive', () => {
    expect(connectedAs(null)).toBe('Connected.');
    expect(connectedAs(account)).toBe('Connected as Ann.');
    expect(connectedAs({ ...account, email: 'ann@example.com' })).toBe('Connected as Ann (ann@example.com).');
    expect(storageFact(account)).toBe('Storage: 1.0 KB used of 1.0 MB.');
    expect(sharedFact(account)).toBe('Moxel shared: nothing in it.');
    expect(sharedFact({ ...account, shared_items: 3, shared_bytes: 2048 })).toBe('Moxel shared: 3 items, 2.0 KB.');
  });

  it('knows a failure that asks to connect', () => {
    expect(needsConnect('Connect OneDrive first.')).toBe(true);
    expect(needsConnect('Stopped.')).toBe(false);
  });
});
