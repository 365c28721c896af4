import { describe, expect, it } from 'vitest';
import { photoTarget } from '../src/shell/photoMenus.svelte';

describe('what a photo menu acts on', () => {
  const source = (picks: number[], hidden: number[] | 'fails') => ({
    picks: () => new Set(picks),
    hiddenAmong: async (ids: number[]) => {
      if (hidden === 'fails') throw new Error('no answer');
      return ids.filter((id) => hidden.includes(id));
    },
  });

  it.each([
    { what: 'one picked photo', ids: [1], kinds: ['photo'], picks: [1], hidden: [], want: { kind: 'photo', picked: true, hidden: false } },
    { what: 'one hidden video', ids: [2], kinds: ['video'], picks: [], hidden: [2], want: { kind: 'video', picked: false, hidden: true } },
    { what: 'several picked items', ids: [1, 2], kinds: [], picks: [1, 2], hidden: [1], want: { kind: 'mixed', picked: true, hidden: false } },
    { what: 'several hidden photos', ids: [1, 2], kinds: ['photo', 'photo'], picks: [1], hidden: [1, 2], want: { kind: 'mixed', picked: false, hidden: true } },
    { what: 'an item whose hidden state cannot be read', ids: [3], kinds: ['photo'], picks: [], hidden: 'fails', want: { kind: 'photo', picked: false, hidden: false } },
  ] as const)('$what', async ({ ids, kinds, picks, hidden, want }) => {
    const target = await photoTarget(source([...picks], hidden === 'fails' ? 'fails' : [...hidden]), [...ids], 7, [...kinds]);
    expect(target).toEqual({ ids, index: 7, ...want });
  });
});
