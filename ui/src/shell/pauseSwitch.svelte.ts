import { reporting } from '../stores/inFlight.svelte';
import type { PauseMarks } from './processing';

/** What the pause switch acts on: the background work, a scan and a sync to the master folder. */
export interface PauseWork {
  setAnalysisPaused(on: boolean): Promise<unknown>;
  scanning(): boolean;
  setScanning(on: boolean): void;
  cancelScan(): Promise<unknown>;
  startScan(): Promise<unknown>;
  syncing(): boolean;
  stopSync(): Promise<unknown>;
  startSync(): Promise<unknown>;
  report(text: string): void;
}

/**
 * The main window's pause switch: Pause holds the background work and stops a running scan and
 * sync, which it marks so that Resume starts them again. A scan paused here stays marked until it
 * has ended, whatever progress its last moments still send.
 */
export class PauseSwitch implements PauseMarks {
  scanPaused = $state(false);
  syncStopped = $state(false);
  workPaused = $state(false);
  #scanHeld = false;

  constructor(private readonly work: PauseWork) {}

  get marks(): PauseMarks {
    return { scanPaused: this.scanPaused, syncStopped: this.syncStopped, workPaused: this.workPaused };
  }

  async set(wanted: boolean): Promise<void> {
    const w = this.work;
    if (await reporting(w.report, () => w.setAnalysisPaused(wanted))) this.workPaused = wanted;
    if (wanted && w.scanning()) {
      this.scanPaused = true;
      this.#scanHeld = true;
      void reporting(w.report, () => w.cancelScan());
    } else if (!wanted && this.scanPaused) {
      this.scanPaused = false;
      w.setScanning(true);
      void reporting(w.report, () => w.startScan()).then((started) => started || w.setScanning(false));
    }
    if (wanted && w.syncing()) {
      this.syncStopped = true;
      void reporting(w.report, () => w.stopSync());
    } else if (!wanted && this.syncStopped) {
      this.syncStopped = false;
      await reporting(w.report, () => w.startSync());
    }
  }

  /** A scan reports progress: one started some other way is no longer held paused. */
  scanProgress(): void {
    if (!this.#scanHeld) this.scanPaused = false;
  }

  /** A scan ended. */
  scanDone(): void {
    this.#scanHeld = false;
  }

  /** Sync now was chosen: the sync runs again. */
  syncStarted(): void {
    this.syncStopped = false;
  }
}
