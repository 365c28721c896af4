import { describe, expect, it } from 'vitest';
import { directActions, enterChoice, finderList, moreGroups, normaliseTagName, pickedBarLimit, placePopover } from '../src/browse/tagRules';

const usage = (pairs: Array<[string, number]>) => pairs.map(([name, on]) => ({ name, on }));

describe('the tag finder', () => {
  it.each([
    ['#Beach  trip', 'Beach trip'],
    ['  dogs\t and\n cats ', 'dogs and cats'],
    ['##x', '#x'],
  ])('normalises %j', (text, want) => {
    expect(normaliseTagName(text)).toBe(want);
  });

  it.each([
    ['beach', 'Beach', 'an exact match wins'],
    ['bea', null, 'two tags contain it'],
    ['house', 'Beach house', 'one tag contains it'],
    ['#Beach  trip', 'Beach trip', 'a new name'],
    ['Done', null, 'on all items'],
    ['x'.repeat(61), null, 'too long'],
  ])('Enter on %j gives %j (%s)', (text, want, _why) => {
    const u = usage([
      ['Beach', 1],
      ['Beach house', 0],
      ['Done', 2],
    ]);
    expect(enterChoice(u, text, 2)).toBe(want);
  });

  it('lists six rows with notes, the rest counted, and offers a new tag', () => {
    const u = usage([
      ['a1', 2],
      ['a2', 1],
      ['a3', 0],
      ['a4', 0],
      ['a5', 0],
      ['a6', 0],
      ['a7', 0],
      ['a8', 0],
    ]);
    const list = finderList(u, 'a', 2);
    expect(list.rows.map((r) => r.note)).toEqual(['on all', 'on 1', '', '', '', '']);
    expect(list.rows[0].onAll).toBe(true);
    expect(list.more).toBe(2);
    expect(list.create).toBe('a');
    expect(finderList(u, 'A1', 2).create).toBeNull();
  });
});

describe('the action bar', () => {
  it.each([
    [742, 3, 1],
    [670, 3, 0],
    [0, 3, 3],
    [2000, 3, 3],
  ])('a second line %i px wide gives %i chosen buttons %i direct ones', (w, n, want) => {
    expect(pickedBarLimit(w, n)).toBe(want);
  });

  it('keeps the table order and leaves Tag… to the Tags term under the details', () => {
    expect(directActions(['tag', 'email'], 3, true).map((a) => a.label)).toEqual(['Email', 'Tag…']);
    expect(directActions(['tag', 'email', 'print', 'share'], 3, false).map((a) => a.id)).toEqual(['email', 'print', 'share']);
    expect(directActions(['dates', 'move'], 3, true)).toEqual([]);
  });

  it('puts the rest under More by group', () => {
    const more = moreGroups(directActions(['email', 'print', 'tag'], 3, true));
    expect(more.map((g) => [g.group, g.actions.map((a) => a.id)])).toEqual([
      ['Send', ['share']],
      ['Create', ['collage', 'slideshow', 'edit']],
      ['Tags', ['hide']],
    ]);
  });

  it('places a popover above when below is short, and keeps it inside the window', () => {
    const win = { width: 1000, height: 800 };
    expect(placePopover({ top: 100, bottom: 120, left: 50, right: 80 }, win, 240, false)).toMatchObject({ top: 124, left: 50 });
    const up = placePopover({ top: 700, bottom: 720, left: 900, right: 990 }, win, 240, true);
    expect(up.left).toBe(750);
    expect(up.top + up.maxHeight).toBe(696);
    // Once drawn, a short one opens right above its control, not at the top of the window.
    expect(placePopover({ top: 700, bottom: 720, left: 900, right: 990 }, win, 240, true, 90).top).toBe(606);
    expect(placePopover({ top: 0, bottom: 10, left: 990, right: 995 }, win, 240, false).left).toBe(752);
  });
});
