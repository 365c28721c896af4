import { describe, expect, it } from 'vitest';
import { onEvent, type Unlisten } from '../src/api/events';

// svelte-check reads this file: each `@ts-expect-error` below is a call the event door must refuse.
describe('the one typed event door', () => {
  it('hands a back-end event its declared payload and takes no payload type from the caller', () => {
    const stops: Unlisten[] = [
      onEvent('scan-done', (done) => void (done.found satisfies number)),
      onEvent('mail-progress', (p) => void (p.done + p.total)),
      // @ts-expect-error the payload's type is the declared one, never one the caller names
      onEvent<{ found: number }>('scan-done', () => {}),
      // @ts-expect-error no window and no back end sends this event
      onEvent('scan-finished', () => {}),
    ];
    stops.forEach((stop) => stop());
    expect(stops).toHaveLength(4);
  });

  it('hands a window-to-window event its payload unchecked, to be checked by its handler', () => {
    const stop = onEvent('viewer-moved', (payload) => {
      // @ts-expect-error another page sent it: it is read only after a check
      void payload.index;
    });
    stop();
    expect(typeof stop).toBe('function');
  });
});
