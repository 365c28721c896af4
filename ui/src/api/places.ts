// The trip and place commands and their records.
import { callCommand } from './call';

export type { PlaceName, Trip, TripRoute, TripStop } from './wire.generated';

export interface TripHome {
  homeLat: number;
  homeLon: number;
  radiusKm: number;
}

export const listTrips = (home: TripHome, minNights: number) => callCommand('list_trips', { ...home, minNights });
export const tripRoute = (since: number, until: number, home: TripHome, stopKm: number) =>
  callCommand('trip_route', { since, until, ...home, stopKm });
export const suggestHome = () => callCommand('suggest_home');
export const renameTrip = (since: number, until: number, name: string) =>
  callCommand('rename_trip', { since, until, name });
/** A background look-up is never given up for a newer one. */
export const placeFor = (lat: number, lon: number, lang: string, background = false) =>
  callCommand('place_for', background ? { lat, lon, lang, background } : { lat, lon, lang });
