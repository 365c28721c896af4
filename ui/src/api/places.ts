// The place commands, and the trip and place records.
import { callCommand } from './call';

export type { PlaceName, Trip, TripRoute, TripStop } from './wire.generated';

export const suggestHome = () => callCommand('suggest_home');
/** A background look-up is never given up for a newer one. */
export const placeFor = (lat: number, lon: number, lang: string, background = false) =>
  callCommand('place_for', background ? { lat, lon, lang, background } : { lat, lon, lang });
