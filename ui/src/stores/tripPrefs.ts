// The trip settings the main window keeps under `trips`: read by the stored rules, and replaced
// whole by the Trips page (and the assistant's proposals); the trip list of Browse follows it.
import { writable, type Readable } from 'svelte/store';
import { normTrips, pref, writePref, type Trips } from './prefs.svelte';

const current = writable<Trips>(pref('trips', normTrips));

export const tripPrefs: Readable<Trips> = { subscribe: current.subscribe };

export function setTripPrefs(next: unknown): Trips {
  const kept = normTrips(next);
  writePref('trips', kept);
  current.set(kept);
  return kept;
}
