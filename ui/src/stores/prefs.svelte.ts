// Presentation preferences in local storage: every read checks its value and falls back.
import { untrack } from 'svelte';

export interface KeyValueStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  clear?(): void;
}

function defaultStorage(): KeyValueStorage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

let storage: KeyValueStorage | null = defaultStorage();

// Storage tells nobody in this window about its own writes: a view that shows stored values (the
// Ask card's proposals) reads them again when this count moves.
class PrefWrites {
  #count = $state(0);

  /** Moves on with every write of a preference in this window. */
  get count(): number {
    return this.#count;
  }

  /** Untracked: an effect that stores a preference must not come to depend on the count it moves. */
  wrote(): void {
    untrack(() => this.#count++);
  }
}
export const prefWrites = new PrefWrites();
const wrote = () => prefWrites.wrote();

export function setPreferenceStorage(s: KeyValueStorage | null): void {
  storage = s;
}

export function readPref(key: string): unknown {
  try {
    const text = storage?.getItem(key);
    return text == null ? undefined : JSON.parse(text);
  } catch {
    return undefined;
  }
}

export function writePref(key: string, value: unknown): void {
  try {
    storage?.setItem(key, JSON.stringify(value));
  } catch {
    // A full or unavailable storage only loses the preference.
  }
  wrote();
}

/** A preference kept as plain text rather than JSON; null when absent or unreadable. */
export function readTextPref(key: string): string | null {
  try {
    return storage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeTextPref(key: string, value: string): void {
  try {
    storage?.setItem(key, value);
  } catch {
    // A full or unavailable storage only loses the preference.
  }
  wrote();
}

/** Forgets every preference, so that the front end starts afresh. */
export function clearPrefs(): void {
  try {
    storage?.clear?.();
  } catch {
    // Storage that cannot be cleared keeps its preferences.
  }
  wrote();
}

const isFiniteNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

export type ViewerMode = 'window' | 'popout';
export const normViewerMode = (v: unknown): ViewerMode => (v === 'popout' ? 'popout' : 'window');

export const normEmailLimitMb = (v: unknown): number =>
  isFiniteNumber(v) && v >= 1 && v <= 500 ? Math.floor(v) : 20;

const RESCAN_STEPS = [5, 15, 30, 60, 120];

export interface NetworkRescan {
  on: boolean;
  minutes: number;
}

export function normNetworkRescan(v: unknown): NetworkRescan {
  const o = typeof v === 'object' && v !== null ? (v as Record<string, unknown>) : {};
  const wanted = isFiniteNumber(o.minutes) ? o.minutes : 30;
  let minutes = RESCAN_STEPS[0];
  for (const step of RESCAN_STEPS) {
    // Strictly nearer only, so a tie stays with the smaller step.
    if (Math.abs(step - wanted) < Math.abs(minutes - wanted)) minutes = step;
  }
  return { on: typeof o.on === 'boolean' ? o.on : true, minutes };
}

export const normRecentDays = (v: unknown): number =>
  Number.isInteger(v) && (v as number) >= 1 && (v as number) <= 3650 ? (v as number) : 30;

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

export const ACTION_BAR_TOOLS = ['email', 'print', 'tag', 'share', 'collage', 'slideshow', 'edit', 'dates', 'hide', 'move'];

export function normActionBar(v: unknown, known: readonly string[] = ACTION_BAR_TOOLS): string[] {
  if (!Array.isArray(v)) return ['email', 'print', 'tag'];
  return known.filter((id) => v.includes(id));
}

export const notFalse = (v: unknown): boolean => v !== false;
export const onlyTrue = (v: unknown): boolean => v === true;

export const normKind = (v: unknown): 'photo' | 'video' | null => (v === 'photo' || v === 'video' ? v : null);

export const SECTIONS = ['library', 'people', 'trips', 'mytags', 'tags', 'cameras', 'when', 'folders', 'missing', 'sharing', 'sets'];

/** Collapsed sections of the left list; none stored means every section collapsed. */
export function normCollapsedSections(v: unknown): string[] {
  if (!Array.isArray(v)) return [...SECTIONS];
  return SECTIONS.filter((s) => v.includes(s));
}

export interface MapView {
  lat: number;
  lon: number;
  zoom: number;
}

export function normMapView(v: unknown): MapView | null {
  const o = typeof v === 'object' && v !== null ? (v as Record<string, unknown>) : null;
  if (!o || !isFiniteNumber(o.lat) || !isFiniteNumber(o.lon) || !isFiniteNumber(o.zoom)) return null;
  if (Math.abs(o.lat) > 90 || Math.abs(o.lon) > 180 || o.zoom < 1 || o.zoom > 19) return null;
  return { lat: o.lat, lon: o.lon, zoom: o.zoom };
}

export const normPaneLeft = (v: unknown): number => Math.max(isFiniteNumber(v) ? v : 260, 250);
export const normPaneRight = (v: unknown, minimum: number): number => Math.max(isFiniteNumber(v) ? v : 280, minimum);

/** Reads a key through its normaliser. */
export function pref<T>(key: string, norm: (v: unknown) => T): T {
  return norm(readPref(key));
}
