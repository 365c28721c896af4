// Rules of the tag finder and of the action bar: typed tag names, the finder's list and its
// Enter choice, and which actions become direct buttons.
import type { TagUsage } from '../api/browseFilters';
import { placeFloating, type Anchor, type FloatingPlace } from '../widgets/placeFloating';

export const TAG_NAME_MAX = 60;

/** Trimmed, one leading "#" dropped, every run of white space made one space. */
export function normaliseTagName(text: string): string {
  let t = text.trim();
  if (t.startsWith('#')) t = t.slice(1);
  return t.replace(/\s+/gu, ' ').trim();
}

export function validTagName(name: string): boolean {
  return name !== '' && Array.from(name).length <= TAG_NAME_MAX;
}

export interface FinderRow {
  name: string;
  note: string;
  onAll: boolean;
}

export interface FinderList {
  rows: FinderRow[];
  more: number;
  create: string | null;
}

export const FINDER_ROWS = 6;

export function finderList(usage: readonly TagUsage[], text: string, ids: number): FinderList {
  const needle = text.trim().toLowerCase();
  const matching = usage.filter((u) => u.name.toLowerCase().includes(needle));
  const rows = matching.slice(0, FINDER_ROWS).map((u) => ({
    name: u.name,
    onAll: ids > 0 && u.on >= ids,
    note: ids > 0 && u.on >= ids ? 'on all' : u.on > 0 ? `on ${u.on}` : '',
  }));
  const name = normaliseTagName(text);
  const exists = usage.some((u) => u.name.toLowerCase() === name.toLowerCase());
  return { rows, more: Math.max(0, matching.length - FINDER_ROWS), create: validTagName(name) && !exists ? name : null };
}

/** The tag Enter gives, or null: an exact name, else the one tag containing it, else a new name. */
export function enterChoice(usage: readonly TagUsage[], text: string, ids: number): string | null {
  const name = normaliseTagName(text);
  if (!validTagName(name)) return null;
  const lower = name.toLowerCase();
  const onAll = (u: TagUsage) => ids > 0 && u.on >= ids;
  const exact = usage.find((u) => u.name.toLowerCase() === lower);
  if (exact) return onAll(exact) ? null : exact.name;
  const containing = usage.filter((u) => u.name.toLowerCase().includes(lower));
  if (containing.length === 1) return onAll(containing[0]) ? null : containing[0].name;
  if (containing.length === 0) return name;
  return null;
}

// ---- Action bar ----

export interface ActionChoice {
  id: string;
  label: string;
  group: 'Send' | 'Create' | 'Tags';
  available: boolean;
}

export const ACTIONS: readonly ActionChoice[] = [
  { id: 'email', label: 'Email', group: 'Send', available: true },
  { id: 'print', label: 'Print', group: 'Send', available: true },
  { id: 'tag', label: 'Tag…', group: 'Tags', available: true },
  { id: 'share', label: 'Share', group: 'Send', available: true },
  { id: 'collage', label: 'Collage', group: 'Create', available: true },
  { id: 'slideshow', label: 'Slideshow', group: 'Create', available: true },
  { id: 'edit', label: 'Edit', group: 'Create', available: true },
  { id: 'dates', label: 'Fix dates', group: 'Tags', available: false },
  { id: 'hide', label: 'Hide', group: 'Tags', available: true },
  { id: 'move', label: 'Copy or move to folders', group: 'Tags', available: false },
];

/** The Picked bar's number of direct buttons for a second line w px wide (0: not measured yet). */
export function pickedBarLimit(width: number, chosen: number): number {
  if (width === 0) return chosen;
  return Math.max(0, Math.min(chosen, Math.floor((width - 670) / 72)));
}

export function directActions(chosen: readonly string[], limit: number, showTag: boolean): ActionChoice[] {
  return ACTIONS.filter((a) => chosen.includes(a.id) && a.available && (showTag || a.id !== 'tag')).slice(0, limit);
}

export function moreGroups(direct: readonly ActionChoice[]): Array<{ group: string; actions: ActionChoice[] }> {
  const shown = new Set(direct.map((a) => a.id));
  return (['Send', 'Create', 'Tags'] as const).map((group) => ({
    group,
    actions: ACTIONS.filter((a) => a.group === group && a.available && !shown.has(a.id)),
  }));
}

// ---- Popovers ----

export type Placement = FloatingPlace;

/** Below the anchor, or above when below has under 300 px and above has more; all the room it has. */
/** `height`, once the popover has been drawn, keeps one that opens above next to its control. */
export function placePopover(anchor: Anchor, win: { width: number; height: number }, width: number, alignRight: boolean, height?: number): Placement {
  return placeFloating(anchor, win, { width, alignRight, flipUnder: 300, height });
}
