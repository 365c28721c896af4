import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AnalysisStatus } from '../src/api/records';
import { LibraryRefresh } from '../src/shell/libraryRefresh';

function setUp(opts: { scanning?: boolean; analysis?: Partial<AnalysisStatus> | null; visible?: boolean; merges?: boolean[] } = {}) {
  const reads: string[] = [];
  const state = { scanning: opts.scanning ?? false, analysis: (opts.analysis ?? null) as AnalysisStatus | null, visible: opts.visible ?? true };
  const merges = [...(opts.merges ?? [])];
  const refresh = new LibraryRefresh(
    {
      scanning: () => state.scanning,
      analysis: () => state.analysis,
      quietRefresh: async () => {
        reads.push('merge');
        return merges.shift() ?? true;
      },
      readFolders: () => reads.push('folders'),
      readUserTags: () => reads.push('tags'),
      readFolderStates: () => reads.push('states'),
      readAutoTags: () => reads.push('auto'),
      readPeople: () => reads.push('people'),
    },
    { now: () => Date.now(), visible: () => state.visible },
  );
  return { refresh, reads, state };
}

describe('keeping the left list fresh', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it.each([
    { what: 'a scan runs', scanning: true, analysis: null, visible: true, reads: ['folders', 'tags'] },
    { what: 'analysis runs', scanning: false, analysis: { done: 1, total: 5, paused: false }, visible: true, reads: ['folders', 'tags'] },
    { what: 'analysis is paused', scanning: false, analysis: { done: 1, total: 5, paused: true }, visible: true, reads: [] },
    { what: 'nothing runs', scanning: false, analysis: { done: 5, total: 5, paused: false }, visible: true, reads: [] },
    { what: 'a scan runs in a hidden window', scanning: true, analysis: null, visible: false, reads: [] },
  ])('reads the counts every 3 s while $what', async ({ scanning, analysis, visible, reads }) => {
    const t = setUp({ scanning, analysis, visible });
    await vi.advanceTimersByTimeAsync(3000);
    expect(t.reads).toEqual(reads);
    t.refresh.stop();
  });

  it('reads the counts once more after the work stops, and the folder states every 30 s', async () => {
    const t = setUp({ scanning: true });
    await vi.advanceTimersByTimeAsync(3000);
    t.state.scanning = false;
    await vi.advanceTimersByTimeAsync(3000);
    await vi.advanceTimersByTimeAsync(3000);
    expect(t.reads).toEqual(['folders', 'tags', 'folders', 'tags']);
    t.reads.length = 0;
    await vi.advanceTimersByTimeAsync(21_000);
    expect(t.reads).toEqual(['states']);
    t.refresh.stop();
  });

  it('reads new tags and people at most every 4 s', async () => {
    const t = setUp();
    vi.setSystemTime(10_000);
    t.refresh.analysisStatus();
    t.refresh.peopleStatus();
    vi.setSystemTime(12_000);
    t.refresh.analysisStatus();
    t.refresh.peopleStatus();
    vi.setSystemTime(14_500);
    t.refresh.analysisStatus();
    expect(t.reads).toEqual(['auto', 'people', 'auto']);
    t.refresh.stop();
  });

  it('merges hidden duplicates only on a change, retrying while the listing is in use', async () => {
    const t = setUp({ merges: [false, true] });
    t.refresh.knownHidden(2);
    t.refresh.duplicateStatus({ hidden: 2 });
    await vi.advanceTimersByTimeAsync(3000);
    expect(t.reads).toEqual([]);
    t.refresh.duplicateStatus({ hidden: 3 });
    await vi.advanceTimersByTimeAsync(3000);
    expect(t.reads).toEqual(['merge']);
    await vi.advanceTimersByTimeAsync(3000);
    expect(t.reads).toEqual(['merge', 'merge']);
    await vi.advanceTimersByTimeAsync(9000);
    expect(t.reads.filter((r) => r === 'merge')).toHaveLength(2);
    t.refresh.stop();
  });

  it('takes the first status as the count when none was read at start', async () => {
    const t = setUp();
    t.refresh.duplicateStatus({ hidden: 4 });
    await vi.advanceTimersByTimeAsync(3000);
    expect(t.reads).toEqual([]);
    t.refresh.stop();
  });
});
