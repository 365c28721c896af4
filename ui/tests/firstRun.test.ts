import { describe, expect, it } from 'vitest';
import type { FolderSuggestion } from '../src/api/folders';
import {
  addFound,
  analysisFinished,
  chooseByHand,
  countText,
  flowEnd,
  inside,
  listedRows,
  pathsToAsk,
  rowsOf,
  samePath,
  setCount,
  shortName,
  summaryDetail,
  summaryTitle,
} from '../src/shell/firstRun';

const s = (path: string, extra: Partial<FolderSuggestion> = {}): FolderSuggestion => ({
  path,
  name: path.split('/').pop() ?? path,
  kind: 'known',
  ticked: true,
  note: null,
  included_in: null,
  ...extra,
});

describe('folder suggestion rows', () => {
  it('adds a found folder only when it is not inside, around or equal to a row', () => {
    let rows = rowsOf([s('/home/me/Pictures')], false);
    rows = addFound(rows, s('/home/me/Pictures/2024', { kind: 'further' }));
    rows = addFound(rows, s('/home/me', { kind: 'further' }));
    rows = addFound(rows, s('/home/me/Pictures/', { kind: 'further' }));
    rows = addFound(rows, s('/home/me/Trips', { kind: 'further' }));
    rows = addFound(rows, s('/home/me/pictures', { kind: 'further' }));
    expect(rows.map((r) => r.path)).toEqual(['/home/me/Pictures', '/home/me/Trips', '/home/me/pictures']);
  });

  // Linux paths differ by case and take "\\" as a character of a name; OneDrive ignores case.
  it.each([
    ['/home/u/photos', '/home/u/photos/', true, false],
    ['/home/u/photos', '/home/u/Photos', false, false],
    ['/home/u/Photos/2024', '/home/u/photos', false, false],
    ['/home/u/photos/2024', '/home/u/photos', false, true],
    ['/home/u/photos\\2024', '/home/u/photos', false, false],
    ['/home/u/Ärger', '/home/u/ärger', false, false],
    ['/home/u', '/', false, true],
    ['cloud://od/1/Photos', 'cloud://od/1/photos', true, false],
    ['cloud://od/1/Photos/2024', 'cloud://od/1/photos', false, true],
  ])('compares %s with %s', (path, outer, same, within) => {
    expect(samePath(path, outer)).toBe(same);
    expect(inside(path, outer)).toBe(within);
  });

  it('refuses a chosen folder only when the library holds it as it is spelt', () => {
    const rows = rowsOf([], false);
    expect(chooseByHand(rows, '/home/u/photos', ['/home/u/Photos']).note).toBeNull();
    expect(chooseByHand(rows, '/home/u/Photos/', ['/home/u/Photos']).note).toBe('/home/u/Photos/ is already in your library.');
    expect(shortName('/home/u/back\\slash/')).toBe('back\\slash');
  });

  it('lists rows that are not included, not counted empty, and when adding not in the library', () => {
    let rows = rowsOf([s('/p/a'), s('/p/b'), s('/p/c'), s('/p/d', { included_in: 'a' }), s('/lib/x')], true);
    rows = setCount(rows, { path: '/p/a', n: 0, capped: false });
    rows = setCount(rows, { path: '/p/b', n: 0, capped: true });
    expect(listedRows(rows, true, ['/lib']).map((r) => r.path)).toEqual(['/p/b', '/p/c']);
    expect(rows.every((r) => !r.ticked)).toBe(true);
  });

  // The page cannot see a link or a bind mount: what the back end found on disk decides besides the text.
  const rel = (path: string, found: { same?: string; inside?: string; holds?: string }) => ({
    path,
    same: found.same ?? null,
    inside: found.inside ?? null,
    holds: found.holds ?? null,
  });
  it.each([
    ['the library folder through a link', rel('/home/u/link', { same: '/lib' }), '/home/u/link is already in your library.'],
    ['a folder inside it through a link', rel('/home/u/link/2024', { inside: '/lib' }), '/home/u/link/2024 is already in your library, inside /lib.'],
    ['a folder named with other capitals', rel('/home/u/LIB', {}), null],
    ['no answer from the back end', null, null],
  ])('a folder chosen by hand that is %s', (_what, relation, note) => {
    const path = relation?.path ?? '/home/u/link';
    expect(chooseByHand(rowsOf([], true), path, ['/lib'], relation).note).toBe(note);
  });

  it('hides a row the back end found to be, lie in or hold a library folder, and asks once per local path', () => {
    const rows = rowsOf([s('/p/link'), s('/p/in'), s('/p/holds'), s('/p/other'), s('cloud://od/1/Pictures')], true);
    const relations = {
      '/p/link': rel('/p/link', { same: '/lib' }),
      '/p/in': rel('/p/in', { inside: '/lib' }),
      '/p/holds': rel('/p/holds', { holds: '/lib' }),
      '/p/other': rel('/p/other', {}),
    };
    expect(listedRows(rows, true, ['/lib'], relations).map((r) => r.path)).toEqual(['/p/other', 'cloud://od/1/Pictures']);
    expect(listedRows(rows, false, ['/lib'], relations)).toHaveLength(5);
    expect(pathsToAsk(rows, new Set(['/p/link']))).toEqual(['/p/in', '/p/holds', '/p/other']);
  });

  it.each([
    [{ count: null, kind: 'known' }, 'counting…'],
    [{ count: null, kind: 'further' }, ''],
    [{ count: { n: 10000, capped: true } }, '10,000+ items'],
    [{ count: { n: 0, capped: false } }, 'no photos or videos'],
    [{ count: { n: 1, capped: false } }, 'about 1 item'],
    [{ count: { n: 1234, capped: false } }, 'about 1,234 items'],
    [{ count: { n: 3, capped: false }, note: '60 photos and videos' }, '60 photos and videos'],
    [{ count: null, path: 'cloud://od/1/x' }, ''],
  ])('count text %#', (extra, text) => {
    expect(countText({ ...s('/p/a'), count: null, ...(extra as object) } as never)).toBe(text);
  });

  it('a folder chosen by hand replaces the rows it holds, or names the library folder that has it', () => {
    const rows = rowsOf([s('/home/me/Pictures/a'), s('/home/me/Pictures/b'), s('/home/me/Videos')], false);
    const chosen = chooseByHand(rows, '/home/me/Pictures', []);
    expect(chosen.rows.map((r) => [r.path, r.note])).toEqual([
      ['/home/me/Videos', null],
      ['/home/me/Pictures', 'chosen by you'],
    ]);
    expect(chooseByHand(rows, '/lib/x/y', ['/lib/x'])).toEqual({
      rows,
      note: '/lib/x/y is already in your library, inside /lib/x.',
    });
  });
});

describe('first-run progress and summary', () => {
  const p = { photos: 10, shown: 10, hashed: 10, tagged: 10, scanned: 4, faces: 0, duplicates: 0, pending: 0, pending_videos: 0 };
  it('waits for hashing, tags and faces as the options say', () => {
    expect(analysisFinished(p, { tags: true, faces: false, pillIdle: true })).toBe(true);
    expect(analysisFinished(p, { tags: true, faces: true, pillIdle: true })).toBe(false);
    expect(analysisFinished({ ...p, pending: 1 }, { tags: false, faces: false, pillIdle: true })).toBe(false);
    expect(analysisFinished(p, { tags: false, faces: false, pillIdle: false })).toBe(false);
  });
  it('says what was found and how long it took', () => {
    expect(summaryTitle(0, 0)).toBe('Nothing was found');
    expect(summaryTitle(49, 1)).toBe('All set — 50 items found');
    expect(summaryDetail(49, 1, 2, 12.4)).toBe('49 photos and 1 video, in 2 folders. That took 12 seconds.');
    expect(summaryDetail(1, 0, 1, 150)).toBe('1 photo and 0 videos, in 1 folder. That took 3 minutes.');
  });
});

describe('leaving the flow', () => {
  // The adding form opens over a screen the user was on (a tab, the viewer over Browse); the first
  // run over a window with nothing in it yet.
  it.each([
    ['Cancel on the adding form', 'letGo', true, { tab: null, reread: false }],
    ['Skip for now on the first run', 'letGo', false, { tab: null, reread: false }],
    ['a Close, Not now, an Add that found nothing', 'closed', true, { tab: null, reread: true }],
    ['the same on the first run, or its scan that could not start', 'closed', false, { tab: 'browse', reread: true }],
    ['Start browsing', 'browse', true, { tab: 'browse', reread: true }],
    ['Start browsing on the first run', 'browse', false, { tab: 'browse', reread: true }],
    ['Open People', 'faces', true, { tab: 'faces', reread: true }],
    ['Open People on the first run', 'faces', false, { tab: 'faces', reread: true }],
  ] as const)('%s', (_what, exit, overScreen, end) => {
    expect(flowEnd(exit, overScreen)).toEqual(end);
  });
});
