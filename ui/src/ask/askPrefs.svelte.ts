// The assistant's two switches, kept in local storage and shared by the card and its Settings page.
import { readPref, writePref } from '../stores/prefs.svelte';

class AskSwitches {
  #on = $state(readPref('askOn') !== false);
  #names = $state(readPref('askNames') !== false);

  /** Whether the assistant may be asked questions and change settings. */
  get on(): boolean {
    return this.#on;
  }

  /** Whether it is told the first names of the people named. */
  get names(): boolean {
    return this.#names;
  }

  setOn(value: boolean): void {
    writePref('askOn', value);
    this.#on = value;
  }

  setNames(value: boolean): void {
    writePref('askNames', value);
    this.#names = value;
  }
}

export const askPrefs = new AskSwitches();
