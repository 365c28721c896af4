// The trip settings the main window keeps under `trips`: read by the stored rules, and replaced
// whole by the Trips page (and the assistant's proposals); the trip list of Browse follows it.
import { isFiniteNumber, pref, writePref } from './prefs.svelte';

export interface Trips {
  home: { lat: number; lon: number } | null;
  confirmed: boolean;
  radiusKm: number;
  minNights: number;
  stopKm: number;
}

export function normTrips(v: unknown): Trips {
  const o = typeof v === 'object' && v !== null ? (v as Record<string, unknown>) : {};
  const h = typeof o.home === 'object' && o.home !== null ? (o.home as Record<string, unknown>) : null;
  const home =
    h && isFiniteNumber(h.lat) && isFiniteNumber(h.lon) && Math.abs(h.lat) <= 90 && Math.abs(h.lon) <= 180
      ? { lat: h.lat, lon: h.lon }
      : null;
  return {
    home,
    confirmed: home !== null && o.confirmed === true,
    radiusKm: isFiniteNumber(o.radiusKm) && o.radiusKm > 0 ? Math.min(o.radiusKm, 5000) : 50,
    minNights: isFiniteNumber(o.minNights) && o.minNights >= 0 ? Math.min(Math.floor(o.minNights), 365) : 1,
    stopKm: isFiniteNumber(o.stopKm) && o.stopKm > 0 ? Math.min(o.stopKm, 500) : 25,
  };
}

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
