// The shape of the front end's sources: a failure that is caught is shown, logged or handed on, so
// that a user action that failed never looks as if it worked. Only calls whose failure nobody could
// act on may drop it, and they are named here.
import { describe, expect, it } from 'vitest';

const frontEndSources: Record<string, string> = import.meta.glob(['../src/**/*.svelte', '../src/**/*.ts'], {
  query: '?raw',
  import: 'default',
  eager: true,
});

// A handler that does nothing with what it caught: `.catch(() => {})`, `.catch(() => undefined)`,
// and a `catch` block with nothing in it.
const DROPPED = [/\.catch\(\s*\(\s*\)\s*=>\s*(?:\{\s*\}|undefined)\s*\)/g, /\bcatch\s*(?:\(\s*\w*\s*\))?\s*\{\s*\}/g];

// Fire-and-forget calls: a video the browser will not start yet, a picture that will not decode
// (the printout prints without it), a message to a window that is gone, the page's own full
// screen in a plain browser, a recency mark, the end of the screen saver, a queue that waits for
// the save before it (whose failure its own caller showed), a slideshow caption's place (the
// caption shows without it, as the viewer's does; offline it is never found).
const FIRE_AND_FORGET = [
  'video.play()',
  'video?.play()',
  'img.decode()',
  'emitEvent(',
  'requestFullscreen?.()',
  'exitFullscreen()',
  'leaveFullScreen()',
  'touchSlideshow(',
  'quitApp()',
  'saving = saving.catch(',
  'placeFor(',
];

function droppedCatches(): string[] {
  const found: string[] = [];
  for (const [path, text] of Object.entries(frontEndSources)) {
    const lines = text.split('\n');
    for (const pattern of DROPPED) {
      for (const m of text.matchAll(pattern)) {
        const line = lines[text.slice(0, m.index).split('\n').length - 1];
        if (FIRE_AND_FORGET.some((call) => line.includes(call))) continue;
        found.push(`${path}: ${line.trim()}`);
      }
    }
  }
  return found;
}

describe('caught failures', () => {
  it('are shown, logged or handed on, but for the named fire-and-forget calls', () => {
    expect(Object.keys(frontEndSources).length).toBeGreaterThan(100);
    expect(droppedCatches()).toEqual([]);
  });

  it('are found in every shape the rule refuses', () => {
    const shapes = ['x().catch(() => {});', 'x().catch(() => undefined);', 'try { x(); } catch {}', 'try { x(); } catch (e) { }'];
    for (const shape of shapes) expect(DROPPED.some((p) => new RegExp(p.source).test(shape)), shape).toBe(true);
    for (const kept of ['x().catch(report);', 'x().catch((e) => log(e));', 'try { x(); } catch (e) { report(e); }'])
      expect(DROPPED.some((p) => new RegExp(p.source).test(kept)), kept).toBe(false);
  });
});
