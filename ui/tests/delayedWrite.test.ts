import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DelayedWrite } from '../src/stores/delayedWrite';

describe('a document kept a moment after its last change', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function make(failing = false) {
    const written: string[] = [];
    const failures: unknown[] = [];
    const store = new DelayedWrite(
      async (text) => {
        if (failing) throw new Error(`no room for ${text}`);
        written.push(text);
      },
      (e) => failures.push((e as Error).message),
      400,
    );
    return { store, written, failures };
  }

  it('writes the last of a run of changes once, after the delay', async () => {
    const { store, written } = make();
    store.change('a');
    await vi.advanceTimersByTimeAsync(300);
    store.change('b');
    await vi.advanceTimersByTimeAsync(399);
    expect(written).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(written).toEqual(['b']);
    await vi.advanceTimersByTimeAsync(1000);
    expect(written).toEqual(['b']);
  });

  it('a flush writes what waits at once, and nothing when nothing waits', async () => {
    const { store, written } = make();
    store.flush();
    store.change('c');
    store.flush();
    await vi.advanceTimersByTimeAsync(1000);
    expect(written).toEqual(['c']);
  });

  it('a failed write is handed to the failure', async () => {
    const { store, failures } = make(true);
    store.change('d');
    await vi.advanceTimersByTimeAsync(400);
    expect(failures).toEqual(['no room for d']);
  });
});
