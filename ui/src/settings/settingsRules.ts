// The pure rules of the Settings pages: the action bar list, the network-check and e-mail choices
// and the effort levels.
import { ACTION_BAR_TOOLS } from '../browse/browsePrefs';

// Only what the action bar can really do is offered; a feature is never announced before it exists.
export const ACTION_BAR_CHOICES: ReadonlyArray<{ id: string; label: string }> = [
  { id: 'email', label: 'Email' },
  { id: 'print', label: 'Print' },
  { id: 'tag', label: 'Tag…' },
  { id: 'share', label: 'Share' },
  { id: 'collage', label: 'Collage' },
  { id: 'slideshow', label: 'Slideshow' },
  { id: 'edit', label: 'Edit' },
  { id: 'hide', label: 'Hide' },
];

export const USUAL_ACTIONS = ['email', 'print', 'tag'];

/** Ticking or unticking keeps the list in the choices' order, whatever the order of ticking. */
export function toggleAction(list: readonly string[], id: string): string[] {
  const next = new Set(list);
  if (next.has(id)) next.delete(id);
  else next.add(id);
  return ACTION_BAR_TOOLS.filter((t) => next.has(t));
}

export const isUsual = (list: readonly string[]) =>
  list.length === USUAL_ACTIONS.length && list.every((id, i) => id === USUAL_ACTIONS[i]);

export const RESCAN_CHOICES = [5, 15, 30, 60, 120];

export function rescanLabel(minutes: number): string {
  if (minutes < 60) return `${minutes} minutes`;
  const hours = minutes / 60;
  return `${hours} ${hours === 1 ? 'hour' : 'hours'}`;
}

/** 10, 15, 20, 25 and 35 MB, and the current limit when it is none of these, sorted. */
export function emailLimitChoices(current: number): number[] {
  const base = [10, 15, 20, 25, 35];
  return (base.includes(current) ? base : [...base, current]).sort((a, b) => a - b);
}

export const EFFORT_LEVELS: ReadonlyArray<{ name: string; text: string }> = [
  { name: 'Gentle', text: 'One photo at a time, at the lowest priority. Everything else on your computer stays quick, and Moxel takes the longest.' },
  { name: 'Light', text: 'A little more at once, still giving way to your other programs.' },
  { name: 'Balanced', text: 'The usual: a few photos at a time, giving way to other programs.' },
  { name: 'Quick', text: 'More photos at once, at normal priority. Other programs may slow down a little.' },
  { name: 'Fastest', text: 'As many at once as your computer can spare, at normal priority. Finishes soonest and uses the most memory.' },
];
