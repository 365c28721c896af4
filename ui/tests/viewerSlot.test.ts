import { describe, expect, it } from 'vitest';
import type { PhotoRow } from '../src/api/records';
import { ViewerSlot } from '../src/shell/viewerSlot.svelte';

describe("the main window's viewer", () => {
  const item = { id: 7 } as PhotoRow;

  it('holds a reload back while it shows a place in the listing, and reloads once when it closes', () => {
    let reloads = 0;
    const viewer = new ViewerSlot(() => reloads++);
    viewer.showAt(3);
    viewer.reloadWhenClosed();
    viewer.reloadWhenClosed();
    expect(reloads).toBe(0);
    viewer.close();
    expect(reloads).toBe(1);
    expect(viewer.shown).toBe(false);
    viewer.close();
    expect(reloads).toBe(1);
  });

  it('reloads at once when closed, or when it shows a picture on its own', () => {
    let reloads = 0;
    const viewer = new ViewerSlot(() => reloads++);
    viewer.reloadWhenClosed();
    viewer.showAlone(item);
    expect(viewer).toMatchObject({ index: null, solo: item, shown: true });
    viewer.reloadWhenClosed();
    expect(reloads).toBe(2);
  });

  it('steps aside for another tab without the reload it holds back', () => {
    let reloads = 0;
    const viewer = new ViewerSlot(() => reloads++);
    viewer.showAt(1);
    viewer.reloadWhenClosed();
    viewer.clear();
    expect(viewer.shown).toBe(false);
    expect(reloads).toBe(0);
  });
});
