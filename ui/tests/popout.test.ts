import { describe, expect, it } from 'vitest';
import { initialQuery } from '../src/api/query';
import { PopoutLink, parseViewerShow } from '../src/viewer/popoutLink';

const view = { ...initialQuery(), maxId: 50 };

describe('pop-out messages', () => {
  it.each([
    [{ index: 0, total: 5, view }, true],
    [{ index: 4, total: 5, view }, true],
    [{ index: 5, total: 5, view }, false],
    [{ index: -1, total: 5, view }, false],
    [{ index: 0, total: 0, view }, false],
    [{ index: 1.5, total: 5, view }, false],
    [{ index: 0, total: 5, view: { ...view, order: 'random' } }, false],
    [{ index: 0, total: 5 }, false],
    ['junk', false],
  ])('%j is valid: %s', (payload, valid) => expect(parseViewerShow(payload) !== null).toBe(valid));

  it('reads the view fields leniently', () => {
    const parsed = parseViewerShow({ index: 0, total: 1, view: { order: 'oldest', folderId: '3', kind: 'gif', maxId: 9, search: 'yes' } });
    expect(parsed?.view).toEqual({ order: 'oldest', folderId: null, kind: null, bounds: null, maxId: 9, since: null, until: null, search: false });
    expect(parsed?.follow).toBe(false);
  });

  it('the main window follows its selection and accepts moves only for its own listing', async () => {
    const sent: Array<[string, unknown]> = [];
    const link = new PopoutLink({ openWindow: async () => {}, emit: (n, p) => sent.push([n, p]), report: () => {} });
    await link.show(2, 10, view);
    link.follow(2, 10, view);
    link.follow(3, 10, view);
    link.follow(10, 10, view);
    expect(sent.map(([n, p]) => `${n} ${(p as { index: number }).index} ${(p as { follow: boolean }).follow}`)).toEqual([
      'viewer-show 2 false',
      'viewer-show 3 true',
    ]);
    expect(link.moved({ index: 4, total: 9, view }, 10, view)).toBeNull();
    expect(link.moved({ index: 4, total: 10, view: { ...view, maxId: 49 } }, 10, view)).toBeNull();
    expect(link.moved({ index: 4, total: 10, view }, 10, view)).toBe(4);
    link.reloaded(0, view);
    expect(sent.at(-1)?.[0]).toBe('viewer-close');
    expect(link.open).toBe(false);
  });

  it('a window that cannot open is reported and marked closed', async () => {
    const reports: string[] = [];
    const link = new PopoutLink({ openWindow: () => Promise.reject('no window'), emit: () => {}, report: (t) => reports.push(t) });
    await link.show(0, 1, view);
    expect(link.open).toBe(false);
    expect(reports).toEqual(['no window']);
  });
});
