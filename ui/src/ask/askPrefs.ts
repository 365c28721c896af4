// The assistant's two switches, kept in local storage and shared by the card and its Settings page.
import { writable, type Readable } from 'svelte/store';
import { readPref, writePref } from '../stores/prefs';

const on = writable(readPref('askOn') !== false);
const names = writable(readPref('askNames') !== false);

export const askOn: Readable<boolean> = { subscribe: on.subscribe };
export const askNames: Readable<boolean> = { subscribe: names.subscribe };

export function setAskOn(value: boolean): void {
  writePref('askOn', value);
  on.set(value);
}

export function setAskNames(value: boolean): void {
  writePref('askNames', value);
  names.set(value);
}
