// Presentation preferences in local storage: every read checks its value and falls back. Each
// feature owns its keys' normalisers (browse/browsePrefs.ts, stores/tripPrefs.svelte.ts and the like);
// this file holds the storage and what every reader shares.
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

/** Whether a stored value is a number the normalisers can use. */
export const isFiniteNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

export const notFalse = (v: unknown): boolean => v !== false;
export const onlyTrue = (v: unknown): boolean => v === true;

/** Reads a key through its normaliser. */
export function pref<T>(key: string, norm: (v: unknown) => T): T {
  return norm(readPref(key));
}
