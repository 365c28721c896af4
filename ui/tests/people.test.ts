import { describe, expect, it, vi } from 'vitest';

const sent = vi.hoisted(() => [] as Array<[string, unknown]>);
vi.mock('../src/api/call', async (original) => ({
  ...(await original<typeof import('../src/api/call')>()),
  callCommand: async (name: string, args?: unknown) => {
    sent.push([name, args]);
    return name === 'split_group' ? 2 : name === 'tidy_faces' ? true : null;
  },
}));
const api = await import('../src/api/people');
import type { PersonRow } from '../src/api/people';
import type { PeopleStatus } from '../src/api/records';
import { capitaliseName, clickFace, offeredPeople, placeMenu, resolveEnter, sortPeople, statusText } from '../src/people/peopleRules';

const person = (id: number, name: string | null, photos = 1, hidden = false): PersonRow =>
  ({ id, name, hidden, confirmed: false, photos, faces: 1, unchecked: 0, mixed: null, looks_mixed: false, samples: [], custom_cover: false, suggestion: null });

describe('names', () => {
  it('capitalises a name typed in lower case only', () => {
    for (const [typed, sent] of [
      ['mary-jane smith', 'Mary-Jane Smith'], ['  anna  ', 'Anna'], ['McDonald', 'McDonald'],
      ['van der Berg', 'van der Berg'], ['élodie', 'Élodie'], ['', ''],
    ]) expect(capitaliseName(typed)).toBe(sent);
  });

  it('Enter picks a person of the same name in any case, else makes a new name', () => {
    const offered = [{ id: 1, name: 'Anna' }, { id: 2, name: 'Bob' }];
    expect(resolveEnter('ANNA', offered, -1, true, offered)).toEqual({ pick: 1 });
    expect(resolveEnter('Ann', [offered[0]], -1, true, offered)).toEqual({ name: 'Ann' });
    expect(resolveEnter('  ', offered, -1, true, offered)).toBeNull();
    expect(resolveEnter('x', offered, 1, true, offered)).toEqual({ pick: 2 });
    expect(resolveEnter('x', offered, 2, true, offered)).toEqual({ ignore: true });
    expect(resolveEnter('Zed', [], -1, false, [])).toEqual({ name: 'Zed' });
  });

  it('offers visible named people but the open one, by name', () => {
    const named = [person(3, 'bob'), person(1, 'Anna'), person(2, 'Cleo', 1, true), person(4, null), person(5, 'Dan')];
    expect(offeredPeople(named, 5)).toEqual([{ id: 1, name: 'Anna' }, { id: 3, name: 'bob' }]);
  });

  it('sorts people by photos or by name without case or accents', () => {
    const rows = [person(1, 'émile', 2), person(2, 'Anna', 5), person(3, 'Eva', 5), person(4, null, 9)];
    expect(sortPeople(rows, 'name').map((p) => p.id)).toEqual([4, 2, 1, 3]);
    expect(sortPeople(rows, 'photos').map((p) => p.id)).toEqual([4, 2, 3, 1]);
  });
});

describe('status line', () => {
  const base: PeopleStatus = { models: 'ready', model_done: 0, model_total: 0, done: 3, total: 10, paused: false, error: null, rev: 1, unlisted: 0 };
  it('follows the first rule that fits', () => {
    expect(statusText({ ...base, models: 'downloading' })).toBe('Downloading face models… 0%');
    expect(statusText({ ...base, models: 'downloading', model_done: 1, model_total: 3 })).toBe('Downloading face models… 33%');
    expect(statusText({ ...base, models: 'error', error: 'download failed: Could not resolve host: example.org' })).toBe(
      'Moxel could not download the face models (Could not resolve host: example.org). Connect this computer to the internet, ' +
        'or put its files in place by hand (Settings › Picture analysis says which files and where), then press Try again there.',
    );
    expect(statusText({ ...base, models: 'missing' })).toBe('The face models are not on this computer yet: see Settings › Picture analysis.');
    expect(statusText({ ...base, paused: true })).toBe('Paused at 3 of 10');
    expect(statusText(base)).toBe("Looking for people… 3 of 10 photos It's best to let Moxel finish before naming anyone.");
    expect(statusText({ ...base, done: 10 })).toBeNull();
    expect(statusText({ ...base, models: 'missing', done: 1, total: 1 })).toBe('The face models are not on this computer yet: see Settings › Picture analysis.');
  });
});

describe('face selection and menu placement', () => {
  it('toggles with a click and adds a run with shift from an anchor on screen', () => {
    const screen = [1, 2, 3, 4, 5];
    let sel = clickFace({ ids: new Set(), anchor: null }, screen, 2, true);
    expect([...sel.ids]).toEqual([2]);
    sel = clickFace(sel, screen, 4, true);
    expect([...sel.ids].sort()).toEqual([2, 3, 4]);
    sel = clickFace(sel, screen, 3, false);
    expect([...sel.ids].sort()).toEqual([2, 4]);
    sel = clickFace({ ids: new Set([9]), anchor: 9 }, screen, 1, true);
    expect([...sel.ids].sort()).toEqual([1, 9]);
  });

  it('opens upwards near the bottom and stays 8 px inside the window', () => {
    const win = { width: 800, height: 600 };
    const low = placeMenu({ left: 100, right: 180, top: 560, bottom: 580 }, win, false, 300);
    expect(low.top).toBe(256);
    expect(low.maxHeight).toBe(548);
    const right = placeMenu({ left: 700, right: 780, top: 100, bottom: 120 }, win, false, 300);
    expect(right.left).toBe(800 - 8 - 260);
    expect(right.top).toBe(124);
  });
});

describe('the group commands the People tab offers', () => {
  it('keeps, splits and tidies through their commands', async () => {
    sent.length = 0;
    await api.confirmPerson(7);
    expect(await api.splitGroup(7)).toBe(2);
    expect(await api.tidyFaces()).toBe(true);
    expect(sent).toEqual([['confirm_person', { id: 7 }], ['split_group', { id: 7 }], ['tidy_faces', undefined]]);
  });
});
