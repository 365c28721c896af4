import { backEnd, failureText } from '../api/call';

/**
 * A command a screen waits on: whether it is running (the buttons it disables) and the sentence
 * its last failure gave. The sentence stays until the screen clears it or another failure
 * replaces it, as a screen clears it at a moment of its own choosing.
 */
export class InFlight {
  busy = $state(false);
  error = $state('');

  /** Runs `work` with `busy` set; a failure leaves its sentence in `error`. True when it finished. */
  async run(work: () => Promise<unknown>): Promise<boolean> {
    this.busy = true;
    try {
      return await this.attempt(work);
    } finally {
      this.busy = false;
    }
  }

  /** Runs `work` leaving `busy` as it is: a read the screen's buttons do not wait for. */
  attempt(work: () => Promise<unknown>): Promise<boolean> {
    return reporting((text) => (this.error = text), work);
  }

  /** Keeps a failure's sentence; handed to a promise's `catch` as it is. */
  fail = (e: unknown): void => {
    this.error = failureText(e);
  };
}

/** The notes a command answers (what it did, what it could not), or its failure's sentence as the one note. */
export async function notesOf(work: () => Promise<string[]>): Promise<string[]> {
  try {
    return await work();
  } catch (e) {
    return [failureText(e)];
  }
}

/**
 * Runs `work`; a failure's sentence goes to `report` (the main window's notices, or a screen's own
 * line). True when the work finished.
 */
export async function reporting(report: (text: string) => void, work: () => Promise<unknown>): Promise<boolean> {
  try {
    await work();
    return true;
  } catch (e) {
    report(failureText(e));
    return false;
  }
}

/**
 * The handler for a call whose failure has no screen to show it on: it goes to the log, named. A
 * program that has gone is said once by the window, not once per call.
 */
export function logFailure(what: string): (e: unknown) => void {
  return (e) => {
    if (!backEnd.stopped) console.error(`${what}: ${failureText(e)}`);
  };
}
