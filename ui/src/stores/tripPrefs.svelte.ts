// The trip settings the main window keeps under `trips`: read by the stored rules, and replaced
// whole by the Trips page (and the assistant's proposals); the trip list of Browse follows it.
import { normTrips, pref, writePref, type Trips } from './prefs.svelte';

class TripPrefs {
  #current = $state.raw<Trips>(pref('trips', normTrips));
  #followers: Array<(next: Trips) => void> = [];

  /** The settings as last stored, replaced whole by each change. */
  get current(): Trips {
    return this.#current;
  }

  /** Stores `next` as read by the rules, tells the followers, and answers what was kept. */
  replace(next: unknown): Trips {
    const kept = normTrips(next);
    writePref('trips', kept);
    this.#current = kept;
    for (const follow of [...this.#followers]) follow(kept);
    return kept;
  }

  /**
   * Calls `follow` with each replacement as it is made: the Browse filters live outside any
   * component's effects and read the trips again at once. Answers the call that stops it.
   */
  follow(follow: (next: Trips) => void): () => void {
    this.#followers = [...this.#followers, follow];
    return () => {
      this.#followers = this.#followers.filter((f) => f !== follow);
    };
  }
}

export const tripPrefs = new TripPrefs();
