import { describe, expect, it } from 'vitest';
import { copyImageAllowed, itemsToCopy, photoActions } from '../src/shell/photoActions';
import { photoStateOf } from '../src/ask/context';

function actions(failing = false) {
  const log: string[] = [];
  const call = (what: string) => async (...args: unknown[]) => void log.push(`${what} ${JSON.stringify(args)}`);
  // Hiding answers how many photos it changed.
  const counted = (what: string) => async (ids: number[]) => {
    log.push(`${what} ${JSON.stringify([ids])}`);
    return ids.length;
  };
  const a = photoActions({
    api: { pickMany: call('pickMany'), pickPhoto: call('pickPhoto'), hidePhotos: counted('hide'), unhidePhotos: counted('unhide') },
    shell: { openInDefaultPlayer: call('player'), copyToClipboard: call('copy'), showInFolder: call('folder') },
    desktop: failing
      ? { setDesktopPicture: () => Promise.reject(new Error('no')), setLockScreenPicture: () => Promise.reject(new Error('no')) }
      : { setDesktopPicture: call('desktop'), setLockScreenPicture: call('lock') },
    browse: { readPicks: call('readPicks'), reload: call('reload') },
    open: (i) => void log.push(`open ${i}`),
    openTool: (tool, source) => void log.push(`tool ${tool} ${source}`),
    confirm: (text) => void log.push(`confirm ${text}`),
  });
  return { a, log };
}

describe('the photo menus’ actions', () => {
  it.each([
    ['picking several', (a: ReturnType<typeof actions>['a']) => a.setPicked([1, 2], true), ['pickMany [[1,2]]', 'readPicks []']],
    ['unpicking several, one by one', (a: ReturnType<typeof actions>['a']) => a.setPicked([1, 2], false), ['pickPhoto [1,false]', 'pickPhoto [2,false]', 'readPicks []']],
    ['hiding', (a: ReturnType<typeof actions>['a']) => a.hide([4]), ['hide [[4]]', 'readPicks []', 'reload [false]']],
    ['showing again', (a: ReturnType<typeof actions>['a']) => a.unhide([4]), ['unhide [[4]]', 'readPicks []', 'reload [false]']],
    ['the desktop picture', (a: ReturnType<typeof actions>['a']) => a.setDesktop(5), ['desktop [5]', 'confirm The desktop picture is changed.']],
    ['the lock screen picture', (a: ReturnType<typeof actions>['a']) => a.setLock(5), ['lock [5]', 'confirm The lock screen picture is changed.']],
    ['e-mail', (a: ReturnType<typeof actions>['a']) => a.openTool('email', 'current'), ['tool email current']],
    ['print', (a: ReturnType<typeof actions>['a']) => a.openTool('print', 'picked'), ['tool print picked']],
  ])('%s', async (_what, run, want) => {
    const { a, log } = actions();
    await run(a);
    expect(log).toEqual(want);
  });

  it('a picture that could not be set is no news', async () => {
    const { a, log } = actions(true);
    await expect(a.setDesktop(1)).rejects.toThrow('no');
    await expect(a.setLock(1)).rejects.toThrow('no');
    expect(log).toEqual([]);
  });
});

describe('what Edit › Copy takes', () => {
  const photo = { id: 7, kind: 'photo' };
  const video = { id: 8, kind: 'video' };
  it.each([
    { what: 'the picks before the selected item', picks: [3, 4], selected: photo, items: [3, 4], image: false },
    { what: 'one pick', picks: [3], selected: video, items: [3], image: true },
    { what: 'the selected photo', picks: [], selected: photo, items: [7], image: true },
    { what: 'the selected video, not as a picture', picks: [], selected: video, items: [8], image: false },
    { what: 'nothing', picks: [], selected: null, items: [], image: false },
  ])('$what', ({ picks, selected, items, image }) => {
    const v = { picks: new Set(picks), selected } as unknown as Parameters<typeof itemsToCopy>[0];
    expect(itemsToCopy(v)).toEqual(items);
    expect(copyImageAllowed(v)).toBe(image);
  });
});

describe('the situation the assistant is told of', () => {
  it.each([
    { source: 'picked', picks: [1, 2], selected: { kind: 'video' }, videos: 5, want: { picked: 2, pickedVideos: 2, chosen: true, chosenVideo: true, workingOn: 'picked' } },
    { source: 'current', picks: [], selected: { kind: 'photo' }, videos: 0, want: { picked: 0, pickedVideos: 0, chosen: true, chosenVideo: false, workingOn: 'current' } },
    { source: 'tag:beach', picks: [1], selected: null, videos: 1, want: { picked: 1, pickedVideos: 1, chosen: false, chosenVideo: false, workingOn: 'tag' } },
    { source: 'filtered', picks: [], selected: null, videos: 0, want: { picked: 0, pickedVideos: 0, chosen: false, chosenVideo: false, workingOn: 'picked' } },
  ])('working on $source', ({ source, picks, selected, videos, want }) => {
    expect(photoStateOf({ picks: new Set(picks), selected }, source, videos)).toEqual(want);
  });
});
