import { failureText } from '../api/call';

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
  async attempt(work: () => Promise<unknown>): Promise<boolean> {
    try {
      await work();
      return true;
    } catch (e) {
      this.fail(e);
      return false;
    }
  }

  /** Keeps a failure's sentence; handed to a promise's `catch` as it is. */
  fail = (e: unknown): void => {
    this.error = failureText(e);
  };
}
