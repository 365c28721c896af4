// The shape of the front end's imports: the window frame (shell/) sits on the features (browse/,
// create/, viewer/, …), and they sit on the shared parts below them (widgets/, stores/, format/,
// api/, assets/). An import goes down or stays in its own layer, never up, so a widget knows no
// feature and a feature knows nothing of the frame that hosts it.
import { describe, expect, it } from 'vitest';

const sources: Record<string, string> = import.meta.glob(['../src/**/*.svelte', '../src/**/*.ts'], {
  query: '?raw',
  import: 'default',
  eager: true,
});

const BELOW = new Set(['widgets', 'stores', 'format', 'api', 'assets']);
type Layer = 'shell' | 'feature' | 'below' | 'root';

/** The folder of src/ a path lies in: `../src/browse/Grid.svelte` is in browse. */
function folderOf(path: string): string | null {
  const parts = path.split('/');
  const at = parts.indexOf('src');
  return at >= 0 && parts.length > at + 2 ? parts[at + 1] : null;
}

function layerOf(folder: string | null): Layer {
  if (folder === null) return 'root';
  if (folder === 'shell') return 'shell';
  return BELOW.has(folder) ? 'below' : 'feature';
}

/** Why an import from `from` (a folder of src/) of `to` goes up, or null when it does not. */
function upward(from: string | null, to: string | null): string | null {
  const a = layerOf(from);
  const b = layerOf(to);
  if (from === to || b === 'root') return null;
  if (b === 'shell' && a !== 'root') return `${from}/ imports the window frame`;
  if (a === 'below' && b === 'feature') return `${from}/ imports the feature ${to}/`;
  return null;
}

/** `relative` read from the folder of `path`, as the bundler resolves it. */
function resolved(path: string, relative: string): string {
  const parts = path.split('/').slice(0, -1);
  for (const part of relative.split('/')) {
    if (part === '..') parts.pop();
    else if (part !== '.') parts.push(part);
  }
  return parts.join('/');
}

const IMPORT = /(?:\bfrom\s*|\bimport\s*\(\s*|\bimport\s+)['"](\.{1,2}\/[^'"]+)['"]/g;

function imports(): Array<{ path: string; target: string }> {
  const found: Array<{ path: string; target: string }> = [];
  for (const [path, text] of Object.entries(sources)) {
    for (const m of text.matchAll(IMPORT)) found.push({ path, target: resolved(path, m[1]) });
  }
  return found;
}

describe("the front end's layers", () => {
  it.each([
    { from: 'browse', to: 'shell', up: true },
    { from: 'widgets', to: 'shell', up: true },
    { from: 'widgets', to: 'browse', up: true },
    { from: 'stores', to: 'viewer', up: true },
    { from: 'shell', to: 'browse', up: false },
    { from: 'shell', to: 'widgets', up: false },
    { from: 'browse', to: 'widgets', up: false },
    { from: 'create', to: 'saver', up: false },
    { from: 'widgets', to: 'api', up: false },
  ])('an import from $from/ of $to/ goes up: $up', ({ from, to, up }) => {
    expect(upward(from, to) !== null).toBe(up);
  });

  it('no source imports a layer above its own', () => {
    const all = imports();
    // The scan reads the imports it guards: features take their widgets from widgets/.
    expect(all.filter((i) => layerOf(folderOf(i.path)) === 'feature' && folderOf(i.target) === 'widgets').length).toBeGreaterThan(10);
    const wrong = all.flatMap((i) => {
      const why = upward(folderOf(i.path), folderOf(i.target));
      return why ? [`${i.path.replace('../src/', '')} → ${i.target.replace('../src/', '')}: ${why}`] : [];
    });
    expect(wrong).toEqual([]);
  });
});

// The page keeps its state in one idiom: rune classes in .svelte.ts files, read as they stand.
// A file that must hand Svelte a store (a library that takes one) is named here with its reason.
const STORE_USERS: Record<string, string> = {};

const STORE_IMPORT = /(?:\bfrom\s*|\bimport\s*\(\s*|\bimport\s+)['"]svelte\/store['"]/;

describe("the front end's state", () => {
  it.each([
    { text: "import { writable } from 'svelte/store';", store: true },
    { text: 'import type { Readable } from "svelte/store";', store: true },
    { text: "const { get } = await import('svelte/store');", store: true },
    { text: "import 'svelte/store';", store: true },
    { text: "import { untrack } from 'svelte';", store: false },
    { text: "import { tripPrefs } from '../stores/tripPrefs.svelte';", store: false },
  ])('$text imports svelte/store: $store', ({ text, store }) => {
    expect(STORE_IMPORT.test(text)).toBe(store);
  });

  it('no source keeps its state in svelte/store outside the named few', () => {
    const using = Object.entries(sources)
      .filter(([, text]) => STORE_IMPORT.test(text))
      .map(([path]) => path.replace('../src/', ''));
    expect(using.filter((path) => !(path in STORE_USERS))).toEqual([]);
    // A file named here that no longer uses a store leaves the list.
    expect(Object.keys(STORE_USERS).filter((path) => !using.includes(path))).toEqual([]);
  });
});

// Inertness keeps the pointer and focus out of what lies behind a modal, but a listener at the
// window or the document in the capture phase hears every key and press before the modal does.
// Such listeners are made through the modal layer's door (listenFirst), which hears them only for
// what lies in the live layer; the layer itself (widgets/modal.ts) is the one place that adds its own.
const FIRST_LISTENER = [
  /\b(?:window|document)\.addEventListener\(\s*['"]\w+['"]\s*,[^;]*?(?:,\s*true|capture:\s*true)\s*\}?\s*\)/,
  /<svelte:(?:window|document)\b[^>]*\bon\w+capture\s*=/,
];
const hearsFirst = (text: string) => FIRST_LISTENER.some((re) => re.test(text));

describe('the modal layer', () => {
  it.each([
    { text: "window.addEventListener('keydown', keydown, true);", first: true },
    { text: "document.addEventListener('pointerdown', outside, true);", first: true },
    { text: "window.addEventListener('wheel', quit, { capture: true });", first: true },
    { text: '<svelte:window onkeydowncapture={key} />', first: true },
    { text: '<svelte:document onpointerdowncapture={outside} />', first: true },
    { text: "window.addEventListener('resize', resized);", first: false },
    { text: '<svelte:window onkeydown={onKey} oncontextmenu={onContextMenu} />', first: false },
    { text: "listenFirst(() => box, 'keydown', keydown);", first: false },
  ])('$text hears input before the modal: $first', ({ text, first }) => {
    expect(hearsFirst(text)).toBe(first);
  });

  it('no source but the modal layer listens at the window or document before the page', () => {
    const found = Object.entries(sources)
      .filter(([path, text]) => !path.endsWith('/widgets/modal.ts') && hearsFirst(text))
      .map(([path]) => path.replace('../src/', ''));
    expect(found).toEqual([]);
    // The scan reads what it guards: the popups and players go through the door.
    const door = Object.entries(sources).filter(([, text]) => text.includes('listenFirst(')).map(([path]) => path.replace('../src/', ''));
    expect(door).toEqual(expect.arrayContaining(['browse/Popover.svelte', 'saver/SlideshowPlayer.svelte', 'saver/SaverRoot.svelte', 'widgets/ContextMenu.svelte']));
  });
});
