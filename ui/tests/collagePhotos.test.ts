import { describe, expect, it } from 'vitest';
import type { PhotoRow } from '../src/api/records';
import { CollagePhotos } from '../src/create/collagePhotos.svelte';

const row = (id: number, extra: Partial<PhotoRow> = {}) => ({ id, taken_at: id * 10, missing: false, ...extra }) as PhotoRow;

/** A back end whose answers the test lets through one by one. */
function source(rows: PhotoRow[], picked: number[] = []) {
  const asked: string[] = [];
  const waiting: Array<() => void> = [];
  return {
    asked,
    waiting,
    photosAmong: (ids: number[], photosOnly: boolean, limit: number) => {
      asked.push(`among ${ids.join(',')} ${photosOnly} ${limit}`);
      return new Promise<PhotoRow[]>((resolve) => waiting.push(() => resolve(rows.filter((r) => ids.includes(r.id)))));
    },
    pickIds: async () => picked,
    getPhoto: async (id: number) => {
      asked.push(`get ${id}`);
      return id === 99 ? row(99) : null;
    },
  };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('the Collage tool’s photos', () => {
  it('keeps the newest of a long list and counts the rest', async () => {
    const s = source([row(1), row(2), row(3), row(4)]);
    const pool = new CollagePhotos(s, 3);
    const reading = pool.read([1, 2, 3, 4]);
    s.waiting.shift()?.();
    await reading;
    expect(s.asked).toEqual(['among 1,2,3,4 true 4']);
    expect(pool.photos.map((p) => p.id)).toEqual([1, 2, 3]);
    expect(pool.beyond).toBe(1);
  });

  it('drops the answer for a working set asked before another', async () => {
    const s = source([row(1), row(2)]);
    const pool = new CollagePhotos(s);
    const first = pool.read([1]);
    const second = pool.read([2]);
    s.waiting.pop()?.();
    await second;
    s.waiting.pop()?.();
    await first;
    expect(pool.photos.map((p) => p.id)).toEqual([2]);
  });

  it('lists in pick order once the picks are read', async () => {
    const s = source([row(1), row(2), row(3)], [3, 1]);
    const pool = new CollagePhotos(s);
    const reading = pool.read([1, 2, 3]);
    s.waiting.shift()?.();
    await reading;
    await pool.readPicked();
    expect(pool.listed('picked').map((p) => p.id)).toEqual([3, 1, 2]);
    expect(pool.listed('newest').map((p) => p.id)).toEqual([3, 2, 1]);
  });

  it('reads once each the photos on the page the list does not hold; a missing one has no record', async () => {
    const s = source([row(1), row(2, { missing: true })]);
    const pool = new CollagePhotos(s);
    const reading = pool.read([1, 2]);
    s.waiting.shift()?.();
    await reading;
    pool.fetchMissing([1, 2, 99, 98]);
    pool.fetchMissing([99, 98]);
    await settle();
    expect(s.asked.filter((a) => a.startsWith('get'))).toEqual(['get 99', 'get 98']);
    expect([1, 2, 99, 98].map((id) => pool.recordOf(id)?.id ?? null)).toEqual([1, null, 99, null]);
  });

  it('leaves a photo found unreadable out of the list, counting each once', async () => {
    const s = source([row(1), row(2), row(3)]);
    const pool = new CollagePhotos(s);
    const reading = pool.read([1, 2, 3]);
    s.waiting.shift()!();
    await reading;
    pool.markUnreadable(2);
    pool.markUnreadable(2);
    pool.markUnreadable(7);
    expect(pool.listed('oldest').map((p) => p.id)).toEqual([1, 3]);
    expect(pool.unreadableCount).toBe(2);
    expect([1, 2, 7].map((id) => pool.isUnreadable(id))).toEqual([false, true, true]);
    expect(pool.recordOf(2)?.id).toBe(2);
  });
});
