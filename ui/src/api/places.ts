// The trip and place commands and their records.
import { callCommand } from './call';

export interface Trip {
  start: string;
  end: string;
  since: number;
  until: number;
  nights: number;
  days: number;
  photos: number;
  videos: number;
  name: string | null;
}

export interface TripStop {
  lat: number;
  lon: number;
  first: string;
  last: string;
  days: number;
  items: number;
}

export interface TripRoute {
  stops: TripStop[];
  path: number[];
}

export interface PlaceName {
  landmark: string | null;
  locality: string | null;
}

export interface TripHome {
  homeLat: number;
  homeLon: number;
  radiusKm: number;
}

export const listTrips = (home: TripHome, minNights: number) =>
  callCommand<Trip[]>('list_trips', { ...home, minNights });
export const tripRoute = (since: number, until: number, home: TripHome, stopKm: number) =>
  callCommand<TripRoute>('trip_route', { since, until, ...home, stopKm });
export const suggestHome = () => callCommand<[number, number] | null>('suggest_home');
export const renameTrip = (since: number, until: number, name: string) =>
  callCommand<void>('rename_trip', { since, until, name });
/** A background look-up is never given up for a newer one. */
export const placeFor = (lat: number, lon: number, lang: string, background = false) =>
  callCommand<PlaceName | null>('place_for', background ? { lat, lon, lang, background } : { lat, lon, lang });
