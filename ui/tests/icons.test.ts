import { describe, expect, it } from 'vitest';
import { ICON_SHAPES } from '../src/widgets/Icon.svelte';

// The components' own text, read through the bundler.
const sources: Record<string, string> = import.meta.glob('../src/**/*.svelte', { query: '?raw', import: 'default', eager: true });
const source = (path: string) => sources[`../src/${path}`] ?? '';

describe('icons travel with the front end', () => {
  // Glyphs that the usual Linux desktop fonts draw as empty boxes.
  const GLYPHS = /[⏮⏸⏭⛶⊡💾🗑🎚🏷⏱⇪⇩🎨]/u;

  it.each(['saver/SlideshowPlayer.svelte', 'widgets/Dialog.svelte', 'shell/ProcessingPill.svelte', 'widgets/NoticesBar.svelte'])(
    '%s draws its icons as SVG, not as font glyphs',
    (file) => {
      const text = source(file);
      expect(text.length).toBeGreaterThan(0);
      expect(text).not.toMatch(GLYPHS);
      expect(text).toMatch(/<Icon name=/);
    },
  );

  it('has a shape for every dialog icon', () => {
    const declared = /export type DialogIcon = ([^;]+);/.exec(source('widgets/Dialog.svelte'))?.[1] ?? '';
    const names = [...declared.matchAll(/'([a-z]+)'/g)].map((m) => m[1]);
    expect(names.length).toBeGreaterThan(5);
    for (const name of names) expect(Object.keys(ICON_SHAPES)).toContain(name);
  });

  it('no component left uses a player glyph or an emoji', () => {
    const offenders = Object.entries(sources).filter(([, text]) => /[⏮⏸⏭⛶]|[\u{1F300}-\u{1FAFF}]/u.test(text.replace(/<!--[\s\S]*?-->/g, ''))).map(([path]) => path);
    expect(offenders).toEqual([]);
  });
});
