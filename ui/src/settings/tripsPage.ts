// Pure rules of the Trips settings page: the candidate home against the stored one, map clicks,
// and distances shown and typed in the reader's unit.
import { kmToShown, shownToKm } from '../format/format';
import { normTrips, type Trips } from '../stores/tripPrefs.svelte';

export type Unit = 'mi' | 'km';
export interface LatLon {
  lat: number;
  lon: number;
}

export const DEFAULT_RADIUS_KM = 50;
export const DEFAULT_STOP_KM = 25;

/** A longitude brought back into −180…180 after panning past the date line. */
export function wrapLongitude(lon: number): number {
  return ((((lon + 540) % 360) + 360) % 360) - 180;
}

export function candidateDiffers(candidate: LatLon | null, prefs: Trips): boolean {
  if (!candidate) return false;
  if (!prefs.confirmed || !prefs.home) return true;
  return candidate.lat !== prefs.home.lat || candidate.lon !== prefs.home.lon;
}

/** The stored distance as shown: converted and rounded to one decimal. */
export function shownDistance(km: number, unit: Unit): number {
  return Math.round(kmToShown(km, unit) * 10) / 10;
}

export function unitWord(unit: Unit): string {
  return unit === 'mi' ? 'miles' : 'km';
}

/** A typed distance back in kilometres; a cleared field reads as the default. */
export function typedDistance(text: string, unit: Unit, fallbackKm: number): number {
  const value = text.trim() === '' ? NaN : Number(text);
  return Number.isFinite(value) ? shownToKm(value, unit) : fallbackKm;
}

/** A typed number of nights; a cleared field reads as 0. */
export function typedNights(text: string): number {
  const value = text.trim() === '' ? 0 : Number(text);
  return Number.isFinite(value) ? value : 0;
}

/** The whole new preference, read by the stored rules. */
export function withChange(prefs: Trips, change: Partial<Trips>): Trips {
  return normTrips({ ...prefs, ...change });
}

export type HomeParagraph = 'confirmed' | 'guess' | 'no-guess' | 'plain';

export const HOME_PARAGRAPHS: Record<HomeParagraph, string> = {
  confirmed: 'The map shows where home is. To change it, click the map where home should be, then press Use this as home.',
  guess:
    'Moxel guesses home is where most of your photos were taken, shown on the map. Click the map to move it if the guess is wrong, then press This is home to confirm. Trips appear only after you confirm.',
  'no-guess':
    'Moxel could not guess, because none of your photos has a position yet. Click the map where home is, then press This is home.',
  plain: 'Click the map where home is, then press This is home.',
};

export function homeParagraph(confirmed: boolean, isGuess: boolean, noGuess: boolean): HomeParagraph {
  if (confirmed) return 'confirmed';
  if (isGuess) return 'guess';
  if (noGuess) return 'no-guess';
  return 'plain';
}
