// What keeps Browse's left list and listing fresh while the back end works: the counts read again
// while scans or analysis run, the folder states now and then, the new tags and people at most
// every 4 s, and a quiet merge once hidden duplicates change.
import type { AnalysisStatus, DuplicateStatus } from '../api/records';

export interface RefreshTargets {
  scanning: () => boolean;
  analysis: () => AnalysisStatus | null;
  // Resolves false when the listing is in use and the merge must wait.
  quietRefresh: () => Promise<boolean>;
  readFolders: () => void;
  readUserTags: () => void;
  readFolderStates: () => void;
  readAutoTags: () => void;
  readPeople: () => void;
}

export interface RefreshClock {
  now: () => number;
  visible: () => boolean;
}

const BUSY_EVERY_MS = 3000;
const STATES_EVERY_MS = 30_000;
const NEWS_EVERY_MS = 4000;
const MERGE_RETRY_MS = 3000;

export class LibraryRefresh {
  private autoTagsRead = 0;
  private peopleRead = 0;
  private wasBusy = false;
  private lastHidden: number | null = null;
  private mergeTimer: ReturnType<typeof setTimeout> | undefined;
  private readonly timers: Array<ReturnType<typeof setInterval>>;

  constructor(
    private readonly targets: RefreshTargets,
    private readonly clock: RefreshClock = { now: () => Date.now(), visible: () => document.visibilityState === 'visible' },
  ) {
    this.timers = [setInterval(() => this.busyTick(), BUSY_EVERY_MS), setInterval(() => this.statesTick(), STATES_EVERY_MS)];
  }

  // While scans or analysis run the folder counts and the user's tags move; once more after they stop.
  private busyTick() {
    const a = this.targets.analysis();
    const busy = this.targets.scanning() || (a !== null && a.done < a.total && !a.paused);
    if ((busy || this.wasBusy) && this.clock.visible()) {
      this.targets.readFolders();
      this.targets.readUserTags();
    }
    this.wasBusy = busy;
  }

  // Folder states drift slowly.
  private statesTick() {
    if (this.clock.visible()) this.targets.readFolderStates();
  }

  analysisStatus() {
    if (this.clock.now() - this.autoTagsRead > NEWS_EVERY_MS) {
      this.autoTagsRead = this.clock.now();
      this.targets.readAutoTags();
    }
  }

  peopleStatus() {
    if (this.clock.now() - this.peopleRead > NEWS_EVERY_MS) {
      this.peopleRead = this.clock.now();
      this.targets.readPeople();
    }
  }

  /** The first status only sets the count; a later change merges quietly once nothing is in use. */
  duplicateStatus(s: Pick<DuplicateStatus, 'hidden'>) {
    if (this.lastHidden !== null && s.hidden !== this.lastHidden) this.hiddenChanged();
    this.lastHidden = s.hidden;
  }

  /** The count read at start, before any event. */
  knownHidden(hidden: number) {
    this.lastHidden = hidden;
  }

  private hiddenChanged() {
    clearTimeout(this.mergeTimer);
    const again = async () => {
      if (!(await this.targets.quietRefresh())) this.mergeTimer = setTimeout(again, MERGE_RETRY_MS);
    };
    this.mergeTimer = setTimeout(again, MERGE_RETRY_MS);
  }

  stop() {
    for (const t of this.timers) clearInterval(t);
    clearTimeout(this.mergeTimer);
  }
}
