import { beforeEach, describe, expect, it, vi } from 'vitest';

const calls: Array<[string, unknown]> = [];
let failing: string | null = null;
vi.mock('../src/api/call', () => ({
  callCommand: async (name: string, args?: unknown) => {
    calls.push([name, args]);
    if (name === failing) throw new Error('That photo is not in the library.');
    return null;
  },
}));

const { pathFileName, setPicture } = await import('../src/cleanup/setPicture');

describe('setting a photo as the desktop or lock screen picture', () => {
  beforeEach(() => {
    calls.length = 0;
    failing = null;
  });

  it('calls the commands of its target and says what changed', async () => {
    expect(await setPicture(7, 'desktop')).toBe('The desktop picture is changed.');
    expect(calls).toEqual([['set_desktop_picture', { id: 7 }]]);
    calls.length = 0;
    expect(await setPicture(7, 'lock')).toBe('The lock screen picture is changed.');
    expect(calls).toEqual([['set_lock_screen_picture', { id: 7 }]]);
    calls.length = 0;
    expect(await setPicture(7, 'both')).toBe('The desktop and lock screen pictures are changed.');
    expect(calls.map((c) => c[0])).toEqual(['set_desktop_picture', 'set_lock_screen_picture']);
  });

  it('stops at the first failure', async () => {
    failing = 'set_desktop_picture';
    await expect(setPicture(7, 'both')).rejects.toThrow('That photo is not in the library.');
    expect(calls.map((c) => c[0])).toEqual(['set_desktop_picture']);
  });

  it('names a file by the last component of its path', () => {
    expect(pathFileName('/home/me/Pictures/beach.jpg')).toBe('beach.jpg');
    expect(pathFileName('/home/me/back\\slash b.png')).toBe('back\\slash b.png');
    expect(pathFileName('plain.jpg')).toBe('plain.jpg');
  });
});
