// The People tab's rules as pure functions: names, the status line, the order of people, the face
// selection and the name picker's choice and placement.
import type { PeopleStatus } from '../api/records';
import { modelProblemText } from '../format/modelWords';
import type { PersonRow } from '../api/people';
import { countText, groupDigits } from '../format/format';
import { placeFloating, type Anchor, type FloatingPlace } from '../widgets/placeFloating';

// A name typed for a group or a person: all lower case is capitalised word by word
// ("mary-jane smith" → "Mary-Jane Smith"); a name with any capital is kept as typed.
export function capitaliseName(typed: string): string {
  const text = typed.trim();
  if (text === '' || text !== text.toLocaleLowerCase()) return text;
  return text.replace(/(^|[\s-])(\p{L})/gu, (_, before: string, letter: string) => before + letter.toLocaleUpperCase());
}

// The status line, or null when there is nothing to say.
export function statusText(s: PeopleStatus | null): string | null {
  if (!s || (s.models === 'ready' && s.done >= s.total)) return null;
  if (s.models === 'error') return modelProblemText('faces', s.error);
  if (s.models === 'missing') return 'The face models are not on this computer yet: see Settings › Picture analysis.';
  if (s.models === 'downloading') {
    const p = s.model_total === 0 ? 0 : Math.floor((s.model_done * 100) / s.model_total);
    return `Downloading face models… ${p}%`;
  }
  if (s.error) return `Face finding is having trouble: ${s.error}`;
  if (s.total === 0) return 'No photos to check for faces yet';
  if (s.paused && s.done < s.total) return `Paused at ${groupDigits(s.done)} of ${groupDigits(s.total)}`;
  if (s.done >= s.total) return `Faces checked in ${s.total === 1 ? 'the' : 'all'} ${countText(s.total, 'photo')}`;
  const line = `Looking for people… ${groupDigits(s.done)} of ${countText(s.total, 'photo')}`;
  return s.models === 'ready' && !s.paused ? `${line} It's best to let Moxel finish before naming anyone.` : line;
}

const folded = (name: string | null) => (name ?? '').normalize('NFD').replace(/\p{M}/gu, '').toLocaleLowerCase();

export function sortPeople(rows: PersonRow[], order: 'name' | 'photos'): PersonRow[] {
  return [...rows].sort((a, b) => {
    if (order === 'photos' && a.photos !== b.photos) return b.photos - a.photos;
    const byName = folded(a.name).localeCompare(folded(b.name));
    return byName !== 0 ? byName : a.id - b.id;
  });
}

// The named people offered for naming: visible, not the open one, by name in lower case.
export function offeredPeople(named: PersonRow[], open: number | null): Array<{ id: number; name: string }> {
  return named
    .filter((p) => !p.hidden && p.id !== open && p.name)
    .map((p) => ({ id: p.id, name: p.name as string }))
    .sort((a, b) => a.name.toLocaleLowerCase().localeCompare(b.name.toLocaleLowerCase()));
}

export interface FaceSelection {
  ids: ReadonlySet<number>;
  anchor: number | null;
}

// A click toggles a face; a shift-click adds the run from the anchor when both are on screen.
export function clickFace(sel: FaceSelection, onScreen: number[], id: number, shift: boolean): FaceSelection {
  const ids = new Set(sel.ids);
  const from = sel.anchor === null ? -1 : onScreen.indexOf(sel.anchor);
  const to = onScreen.indexOf(id);
  if (shift && from >= 0 && to >= 0) {
    for (let i = Math.min(from, to); i <= Math.max(from, to); i++) ids.add(onScreen[i]);
  } else if (ids.has(id)) {
    ids.delete(id);
  } else {
    ids.add(id);
  }
  return { ids, anchor: id };
}

export type PickerChoice = { pick: number } | { name: string } | { ignore: true } | null;

// What Enter in the name box does, given the highlighted entry (an index into `entries`, with
// `entries.length` meaning "Ignore" when ignoring is allowed).
export function resolveEnter(
  text: string,
  entries: Array<{ id: number; name: string }>,
  highlight: number,
  canIgnore: boolean,
  offered: Array<{ id: number; name: string }>,
): PickerChoice {
  if (canIgnore && highlight === entries.length) return { ignore: true };
  if (highlight >= 0 && highlight < entries.length) return { pick: entries[highlight].id };
  const typed = text.trim();
  if (typed === '') return null;
  const same = offered.find((p) => p.name.toLocaleLowerCase() === typed.toLocaleLowerCase());
  return same ? { pick: same.id } : { name: typed };
}

export interface MenuPlace extends FloatingPlace {
  width: number;
}

// Where the menu opens for a button, in a window of the given size: at most 260 px wide, above
// when below has under 150 px and above has more, and at least 120 px high.
export function placeMenu(button: Anchor, win: { width: number; height: number }, rightAligned: boolean, menuHeight: number): MenuPlace {
  const width = Math.min(260, win.width - 16);
  const look = { width, alignRight: rightAligned, flipUnder: 150, height: menuHeight, minHeight: 120 };
  return { ...placeFloating(button, win, look), width };
}
