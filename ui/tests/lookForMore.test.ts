import { describe, expect, it } from 'vitest';
import { CommandFailure } from '../src/api/call';
import type { FolderSuggestion } from '../src/api/folders';
import { rowsOf } from '../src/shell/firstRun';
import { LookForMore, type FolderPage } from '../src/shell/lookForMore.svelte';

const s = (path: string, kind: 'known' | 'further' = 'known'): FolderSuggestion => ({
  path,
  name: path.split('/').pop() ?? path,
  kind,
  ticked: true,
  note: null,
  included_in: null,
});

function folderPage(): FolderPage {
  return { rows: rowsOf([s('/home/me/Pictures'), s('/home/me/Videos')], false), searching: false, looking: '/home/me' };
}

describe('Look for more', () => {
  it('is offered only where the Photos library is there', () => {
    expect(new LookForMore(() => false, async () => [], () => {}).offered).toBe(false);
    expect(new LookForMore(() => true, async () => [], () => {}).offered).toBe(true);
  });

  it('searches once more with the paths offered, adds the new rows and is then used up', async () => {
    const asked: string[][] = [];
    let answer: (found: FolderSuggestion[]) => void = () => {};
    const more = new LookForMore(
      () => true,
      (paths) => {
        asked.push(paths);
        return new Promise((resolve) => (answer = resolve));
      },
      () => {},
    );
    const page = folderPage();
    const pressed = more.run(page);
    // While it runs: searched more, searching (the button is disabled), no place known yet.
    expect([more.searchedMore, more.offered, page.searching, page.looking]).toEqual([true, false, true, null]);
    expect(asked).toEqual([['/home/me/Pictures', '/home/me/Videos']]);
    // A folder found meanwhile by the search's events stays; the answer adds only new paths.
    page.rows = [...page.rows, { ...s('/media/usb/DCIM', 'further'), count: null }];
    answer([s('/home/me/Pictures'), s('/home/me/Documents'), s('/media/usb/DCIM')]);
    await pressed;
    expect(page.rows.map((r) => [r.path, r.count])).toEqual([
      ['/home/me/Pictures', null],
      ['/home/me/Videos', null],
      ['/media/usb/DCIM', null],
      ['/home/me/Documents', null],
    ]);
    // The search goes on until its events say it is done.
    expect(page.searching).toBe(true);
    expect(more.offered).toBe(false);
    // A new folder search offers it again.
    more.reset();
    expect(more.offered).toBe(true);
  });

  it('a failure goes to the app message and ends the searching', async () => {
    const reports: string[] = [];
    const more = new LookForMore(
      () => true,
      async () => {
        throw new CommandFailure('The search could not start.');
      },
      (text) => reports.push(text),
    );
    const page = folderPage();
    await more.run(page);
    expect(reports).toEqual(['The search could not start.']);
    expect(page.searching).toBe(false);
    expect(page.rows).toHaveLength(2);
    expect(more.offered).toBe(false);
  });
});
