// Every element the page draws over the whole window (fixed, at every edge) is a modal or a layer of
// widgets/modal.ts, which makes what lies behind it inert and keeps Tab inside it, or is the page
// itself: a new one that forgets the rule lets the keyboard walk out of it into controls the user
// cannot see.
import { describe, expect, it } from 'vitest';

const components: Record<string, string> = import.meta.glob('../src/**/*.svelte', { query: '?raw', import: 'default', eager: true });

// The roots of the pages themselves (their windows hold nothing behind them), a start-up picture
// with no controls, and the cover under a popup menu, which lies inside the menu's own modal.
const PAGES_AND_COVERS = new Set(['shell/MainWindow.svelte .window', 'saver/SaverRoot.svelte .saver', 'viewer/PopoutRoot.svelte .popout', 'shell/Splash.svelte .splash', 'widgets/ContextMenu.svelte .under']);

/**
 * The classes that their rules fix over the whole window. The two declarations may stand in
 * different rules (`.player { inset: 0 }` and `.player.full { position: fixed }`), so each class
 * gathers the declarations of every rule that styles an element of that class.
 */
function coveringClasses(style: string): string[] {
  const declared = new Map<string, string>();
  for (const rule of style.matchAll(/([^{}]+)\{([^{}]*)\}/g)) {
    const body = rule[2].replace(/\s+/g, ' ');
    for (const selector of rule[1].split(',')) {
      const last = selector.trim().split(/[\s>+~]+/).pop() ?? '';
      for (const name of last.matchAll(/\.([\w-]+)/g)) declared.set(name[1], `${declared.get(name[1]) ?? ''} ${body};`);
    }
  }
  return [...declared].filter(([, body]) => /position:\s*fixed/.test(body) && /inset:\s*0(;|\s|$)/.test(body)).map(([name]) => name);
}

/** The opening tag of the element with `name` among its classes (`class="a name"` or `class:name`). */
function tagOf(markup: string, name: string): string | null {
  for (const tag of markup.matchAll(/<[a-zA-Z][^>]*?>/gs)) {
    const classes = /\sclass="([^"]*)"/.exec(tag[0])?.[1].split(/\s+/) ?? [];
    if (classes.includes(name) || new RegExp(`\\sclass:${name}[=\\s>]`).test(tag[0])) return tag[0];
  }
  return null;
}

describe('a layer over the whole window', () => {
  const covering = Object.entries(components).flatMap(([file, text]) => {
    const style = /<style[^>]*>([\s\S]*?)<\/style>/.exec(text)?.[1] ?? '';
    const markup = text.replace(/<style[^>]*>[\s\S]*?<\/style>/, '').replace(/<script[^>]*>[\s\S]*?<\/script>/g, '');
    return coveringClasses(style).map((name) => ({ at: `${file.replace('../src/', '')} .${name}`, tag: tagOf(markup, name) }));
  });

  it('finds the layers it checks', () => {
    expect(covering.map((c) => c.at)).toEqual(expect.arrayContaining(['viewer/Viewer.svelte .viewer', 'people/FaceLightbox.svelte .backdrop', 'widgets/Dialog.svelte .backdrop', 'saver/SlideshowPlayer.svelte .player']));
  });

  it.each(covering.filter((c) => !PAGES_AND_COVERS.has(c.at)))('$at is a modal or a layer', ({ at, tag }) => {
    expect(tag, `${at}: no element carries the class`).not.toBeNull();
    expect(tag, `${at} covers the window without the modal layer`).toMatch(/\suse:(modal|layerWhile)\b/);
  });
});
