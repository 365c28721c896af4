import { describe, expect, it } from 'vitest';
import type { PhotoRow } from '../src/api/records';
import { PAGE_SIZE } from '../src/browse/gridLayout';
import { PageCache } from '../src/browse/pageCache';

const row = (position: number) => ({ id: 10_000 - position, taken_at: 5_000 - position }) as PhotoRow;

// A fetch that answers with the rows of the asked positions and records what each request passed.
function listing() {
  const asked: { offset: number; before: PhotoRow | undefined }[] = [];
  const fetch = (offset: number, limit: number, before?: PhotoRow) => {
    asked.push({ offset, before });
    return Promise.resolve(Array.from({ length: limit }, (_, i) => row(offset + i)));
  };
  return { asked, fetch };
}

const settled = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('the page cache', () => {
  it('asks for a page after one it read from the last row of that page', async () => {
    const { asked, fetch } = listing();
    const cache = new PageCache(fetch, () => {});
    cache.ensure(0, 10);
    await settled();
    cache.ensure(PAGE_SIZE, PAGE_SIZE + 10);
    await settled();
    expect(asked.map((a) => [a.offset, a.before?.id])).toEqual([
      [0, undefined],
      [PAGE_SIZE, row(PAGE_SIZE - 1).id],
    ]);
  });

  it.each([
    ['a page far from any read one', (cache: PageCache) => cache.ensure(5 * PAGE_SIZE, 5 * PAGE_SIZE + 1)],
    [
      'a page whose page before was read before a refresh',
      (cache: PageCache) => {
        cache.refresh();
        cache.ensure(PAGE_SIZE, PAGE_SIZE + 1);
      },
    ],
  ])('asks by offset alone for %s', async (_what, next) => {
    const { asked, fetch } = listing();
    const cache = new PageCache(fetch, () => {});
    cache.ensure(0, 1);
    await settled();
    next(cache);
    await settled();
    expect(asked.at(-1)?.before).toBeUndefined();
  });
});
