import { describe, expect, it } from 'vitest';
import type { PhotoRow } from '../src/api/records';
import { PAGE_SIZE } from '../src/browse/gridLayout';
import { PageCache } from '../src/browse/pageCache';

const row = (position: number) => ({ id: 10_000 - position, taken_at: 5_000 - position }) as PhotoRow;

// A fetch that answers with the rows of the asked positions and records what each request passed;
// it refuses the offsets `fails` names while it answers true.
function listing(fails: (offset: number) => boolean = () => false) {
  const asked: { offset: number; before: PhotoRow | undefined }[] = [];
  const fetch = (offset: number, limit: number, before?: PhotoRow) => {
    asked.push({ offset, before });
    if (fails(offset)) return Promise.reject(new Error('The library could not be read.'));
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

  // The pages in view asked for together, as after a jump or a refresh: each later one waits for the
  // page before it and starts from its last row; one whose page before failed goes by its offset.
  it.each([
    ['together', (cache: PageCache) => cache.ensure(PAGE_SIZE - 1, 2 * PAGE_SIZE + 1), [undefined, PAGE_SIZE - 1, 2 * PAGE_SIZE - 1]],
    [
      'after a refresh, while the page before is read again',
      (cache: PageCache) => {
        cache.ensure(0, 1);
        cache.refresh();
        cache.ensure(PAGE_SIZE - 1, PAGE_SIZE);
        cache.ensure(PAGE_SIZE, PAGE_SIZE + 1);
      },
      [undefined, undefined, PAGE_SIZE - 1],
    ],
  ])('asks for each page in view from the page before it, asked %s', async (_when, ask, befores) => {
    const { asked, fetch } = listing();
    const cache = new PageCache(fetch, () => {});
    ask(cache);
    await settled();
    expect(asked.map((a) => a.before?.id)).toEqual(befores.map((p) => (p === undefined ? undefined : row(p).id)));
  });

  it('asks by offset for a page whose page before could not be read, and asks that one again', async () => {
    let fail = true;
    const { asked, fetch } = listing((offset) => offset === 0 && fail);
    const cache = new PageCache(fetch, () => {});
    cache.ensure(PAGE_SIZE - 1, PAGE_SIZE + 1);
    await settled();
    expect(asked).toEqual([
      { offset: 0, before: undefined },
      { offset: PAGE_SIZE, before: undefined },
    ]);
    fail = false;
    cache.ensure(0, 1);
    await settled();
    expect(asked.at(-1)).toEqual({ offset: 0, before: undefined });
    expect(cache.at(0)).toEqual(row(0));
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
