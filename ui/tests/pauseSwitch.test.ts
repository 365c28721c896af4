import { describe, expect, it } from 'vitest';
import { CommandFailure } from '../src/api/call';
import { PauseSwitch, type PauseWork } from '../src/shell/pauseSwitch.svelte';

function work(running: { scan: boolean; sync: boolean }, fails: Partial<Record<'analysis' | 'sync', string>> = {}) {
  const calls: string[] = [];
  const reports: string[] = [];
  const step = (name: string, failure?: string) => async () => {
    calls.push(name);
    if (failure) throw new CommandFailure(failure);
  };
  const w: PauseWork = {
    setAnalysisPaused: async (on) => {
      calls.push(`analysis ${on}`);
      if (fails.analysis) throw new CommandFailure(fails.analysis);
    },
    scanning: () => running.scan,
    setScanning: (on) => {
      running.scan = on;
      calls.push(`scanning ${on}`);
    },
    cancelScan: step('cancel scan'),
    startScan: step('start scan'),
    syncing: () => running.sync,
    stopSync: step('stop sync'),
    startSync: step('start sync', fails.sync),
    report: (text) => reports.push(text),
  };
  return { w, calls, reports };
}

describe('the pause switch', () => {
  it('pauses the work, a running scan and a running sync, and Resume starts what it stopped', async () => {
    const running = { scan: true, sync: true };
    const { w, calls } = work(running);
    const pause = new PauseSwitch(w);
    await pause.set(true);
    expect(pause.marks).toEqual({ scanPaused: true, syncStopped: true, workPaused: true });
    expect(calls).toEqual(['analysis true', 'cancel scan', 'stop sync']);
    running.scan = false;
    running.sync = false;
    calls.length = 0;
    await pause.set(false);
    expect(pause.marks).toEqual({ scanPaused: false, syncStopped: false, workPaused: false });
    expect(calls).toEqual(['analysis false', 'scanning true', 'start scan', 'start sync']);
  });

  it('leaves alone what was not running', async () => {
    const { w, calls } = work({ scan: false, sync: false });
    const pause = new PauseSwitch(w);
    await pause.set(true);
    await pause.set(false);
    expect(calls).toEqual(['analysis true', 'analysis false']);
  });

  it('keeps a scan it paused marked through its last progress, until the scan has ended', async () => {
    const running = { scan: true, sync: false };
    const pause = new PauseSwitch(work(running).w);
    await pause.set(true);
    pause.scanProgress();
    expect(pause.scanPaused).toBe(true);
    pause.scanDone();
    // A scan started afterwards some other way shows the switch no longer holding it.
    pause.scanProgress();
    expect(pause.scanPaused).toBe(false);
  });

  it('says why the work could not pause or the sync could not start again, and keeps the work as it was', async () => {
    const running = { scan: false, sync: true };
    const { w, reports } = work(running, { analysis: 'The analysis is busy.', sync: 'The master folder is gone.' });
    const pause = new PauseSwitch(w);
    await pause.set(true);
    expect(pause.workPaused).toBe(false);
    expect(pause.syncStopped).toBe(true);
    running.sync = false;
    await pause.set(false);
    expect(reports).toEqual(['The analysis is busy.', 'The analysis is busy.', 'The master folder is gone.']);
  });

  it('forgets a stopped sync when Sync now starts it', async () => {
    const pause = new PauseSwitch(work({ scan: false, sync: true }).w);
    await pause.set(true);
    pause.syncStarted();
    expect(pause.syncStopped).toBe(false);
  });
});
