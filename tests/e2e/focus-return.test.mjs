// Where focus goes when a window over the page closes, on the real back end: back to the control
// that opened it, or, where that went with it, to what it made (the new slideshow in the list of
// slideshows). The windows are read from the front end's source: every standard dialog by its
// title, every confirm dialog, every other modal or layer by its file, so a new one with no walk
// here fails the first test. A window that closes with focus stranded on nothing says so as a
// console error, which fails any browser test that meets it.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, relative } from 'node:path';
import { cannotRun, distBuilt, repoRoot, screenshotsDir, settled, skipOrFail, until } from './harness.mjs';
import { endSession, ipc, makePictures, moxelBinary, scanFolders, startSession, unstartedSession } from './moxel.mjs';

const skip = cannotRun(!distBuilt() ? 'ui/dist is not built' : !moxelBinary ? 'the moxel program is not built' : false);

const SOURCE = join(repoRoot, 'ui/src');
// The shared frames themselves: every window below is made through them.
const FRAMES = new Set(['widgets/Dialog.svelte', 'widgets/ConfirmDialog.svelte', 'widgets/modal.ts']);

/** Every window over the page the source makes: "file: title" for a titled dialog, else "file". */
function windowsInSource() {
  const found = new Set();
  const walk = (folder) => {
    for (const entry of readdirSync(folder, { withFileTypes: true })) {
      const path = join(folder, entry.name);
      if (entry.isDirectory()) walk(path);
      else if (entry.name.endsWith('.svelte')) {
        const file = relative(SOURCE, path);
        if (FRAMES.has(file)) continue;
        const text = readFileSync(path, 'utf8');
        for (const tag of text.matchAll(/<(?:Dialog|ConfirmDialog)\b[\s\S]*?>/g)) {
          const title = /\stitle="([^"]+)"/.exec(tag[0])?.[1];
          found.add(title ? `${file}: ${title}` : file);
        }
        if (/use:(?:modal|layerWhile)\b/.test(text)) found.add(file);
      }
    }
  };
  walk(SOURCE);
  return [...found].sort();
}

describe('focus after a window closes', { skip }, () => {
  let { work, moxel, url, notReady, browser, page } = unstartedSession();
  let pictures;

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'moxel-focus-'));
    const home = join(work, 'home');
    mkdirSync(join(home, '.config'), { recursive: true });
    mkdirSync(join(home, 'Documents'), { recursive: true });
    writeFileSync(join(home, '.config', 'user-dirs.dirs'), 'XDG_PICTURES_DIR="$HOME/Pictures"\nXDG_DOCUMENTS_DIR="$HOME/Documents"\n');
    pictures = join(home, 'Pictures');
    makePictures(pictures, 3);
    ({ moxel, url, notReady, browser } = await startSession(join(work, 'data'), {
      env: { HOME: home, XDG_CONFIG_HOME: join(home, '.config'), MOXEL_STANDINS: 'all' },
    }));
    mkdirSync(screenshotsDir, { recursive: true });
    if (url) page = await browser.context.newPage();
  });

  after(() => endSession({ page, browser, moxel, work }));

  const focused = () => page.evaluate(() => document.activeElement?.outerHTML.slice(0, 100) ?? 'nothing');
  const tab = (name) => page.getByRole('tab', { name, exact: true });
  const tool = (name) => page.getByRole('navigation', { name: 'Tools' }).getByRole('button', { name, exact: true });

  /** Waits until `target` (a locator) has focus; fails naming where focus is instead. */
  async function focusOn(target, what) {
    await settled(page);
    await until(() => target.evaluate((el) => document.activeElement === el).catch(() => false), what, 10_000).catch(async () =>
      assert.fail(`${what}: focus is on ${await focused()}`),
    );
  }

  /** Opens a window with `open` from `opener` (focused first), closes it with `close`, and wants focus on `back` (the opener unless told). */
  async function walk(what, { opener, open, dialog, close, back = opener }) {
    await opener.focus();
    await (open ?? (() => page.keyboard.press('Enter')))();
    await dialog.waitFor();
    await close();
    await dialog.waitFor({ state: 'detached' });
    await focusOn(back, what);
  }

  const named = (name) => page.getByRole('dialog', { name, exact: true });
  const pressIn = (dialog, button) => () => dialog.getByRole('button', { name: button, exact: true }).click();
  const escape = () => page.keyboard.press('Escape');

  // Each window of the source, and how it is walked here; null where this library cannot show it,
  // with why, so none is forgotten.
  const WALKS = {
    'shell/FirstRun.svelte': async () => {
      // The first run, opened at the start with focus nowhere, leaves focus on the current tab.
      await page.goto(url);
      const welcome = named('Welcome to Moxel');
      await welcome.waitFor();
      // Each Next takes its page away with it: focus goes on to the next page's main button.
      for (const [label, nextOne] of [
        ['Welcome to Moxel', 'What Moxel enables'],
        ['What Moxel enables', 'Ask Moxel'],
      ]) {
        await named(label).getByRole('button', { name: 'Next' }).click();
        await focusOn(named(nextOne).getByRole('button', { name: 'Next' }), `Next on "${label}"`);
      }
      await named('Ask Moxel').getByRole('button', { name: 'Next' }).click();
      await welcome.getByText('Where are your photos?').waitFor();
      await welcome.getByRole('button', { name: 'Skip for now' }).click();
      await welcome.waitFor({ state: 'detached' });
      await focusOn(page.locator('[role="tab"][aria-selected="true"]'), 'the first run skipped');
      await scanFolders(page, [pictures], 3);
      assert.equal((await ipc(page, 'pick_many', { ids: [1, 2, 3] })).status, 200);
      await page.reload();
      await until(async () => (await page.textContent('[data-testid="count"]').catch(() => '')) === '3 items', 'Browse shows the library', 30_000);
      // The adding form, from File, Add folder… (Ctrl+O), gives focus back where it was.
      await walk('the adding form', { opener: tab('Settings'), open: () => page.keyboard.press('Control+o'), dialog: named('Add folders'), close: pressIn(named('Add folders'), 'Cancel') });
    },
    'shell/ProcessingDialog.svelte: Processing': async () => {
      const pill = page.getByRole('button', { name: 'Processing' });
      await pill.waitFor({ timeout: 30_000 });
      await walk('the Processing dialog', { opener: pill, dialog: named('Processing'), close: escape });
    },
    'widgets/ContextMenu.svelte': async () => {
      await tab('Browse').click();
      const cell = page.locator('button.face').first();
      await walk("a photo's menu", { opener: cell, open: () => cell.click({ button: 'right' }), dialog: page.getByRole('menu'), close: escape });
      // Print… opens the Print tool on the photo, and focus goes to it, the tool's entry in the list of tools.
      await cell.click({ button: 'right' });
      await page.getByRole('menu').getByRole('menuitem', { name: 'Print…' }).click();
      await page.locator('.print-tool').getByText(/shown here\./).waitFor();
      await focusOn(tool('Print'), "Print… of a photo's menu");
      await page.screenshot({ path: join(screenshotsDir, 'focus-photo-menu-print.png') });
    },
    'viewer/Viewer.svelte': async () => {
      await tab('Browse').click();
      const cell = page.locator('button.face').first();
      await walk('the viewer', { opener: cell, open: () => cell.dblclick(), dialog: page.getByTestId('viewer'), close: escape });
    },
    'browse/FilterSetDialog.svelte': async () => {
      // With a filter on (the folder), File, Save filter set…: focus goes back to the File menu's title.
      await tab('Browse').click();
      await page.getByRole('navigation', { name: 'Filters' }).getByRole('button', { name: 'Folders' }).click();
      await page.getByRole('navigation', { name: 'Filters' }).getByRole('button', { name: /^Pictures/ }).first().click();
      const file = page.getByRole('menubar', { name: 'Menu bar' }).getByRole('menuitem', { name: 'File' });
      await walk('Save filter set', {
        opener: file,
        open: async () => {
          await file.click();
          await page.getByRole('menu').getByRole('menuitem', { name: 'Save filter set…' }).click();
        },
        dialog: named('Save filter set'),
        close: pressIn(named('Save filter set'), 'Cancel'),
      });
    },
    'create/SlideshowTool.svelte: New slideshow': async () => {
      await tab('Create').click();
      await tool('Slideshow').click();
      const dialog = named('New slideshow');
      await page.getByRole('button', { name: 'New slideshow…' }).click();
      await dialog.waitFor();
      await dialog.getByRole('textbox').fill('Summer');
      await dialog.getByRole('button', { name: 'Create', exact: true }).click();
      await dialog.waitFor({ state: 'detached' });
      // The button of the empty tool went with it: focus goes to the new slideshow in the list.
      await focusOn(page.getByRole('combobox', { name: 'Slideshow' }), 'New slideshow… then Create');
      await page.screenshot({ path: join(screenshotsDir, 'focus-new-slideshow.png') });
    },
    'create/SlideshowTool.svelte: Rename slideshow': async () => {
      const more = page.getByRole('button', { name: 'More', exact: true });
      await walk('Rename slideshow', {
        opener: more,
        open: async () => {
          await more.click();
          await page.getByRole('menuitem', { name: 'Rename…' }).click();
        },
        dialog: named('Rename slideshow'),
        close: pressIn(named('Rename slideshow'), 'Cancel'),
      });
    },
    'create/SlideshowTool.svelte: Slideshow settings': async () => {
      const opener = page.locator('.slideshow-tool').getByRole('button', { name: 'Settings', exact: true });
      await walk('Slideshow settings', { opener, dialog: named('Slideshow settings'), close: pressIn(named('Slideshow settings'), 'Done') });
    },
    'create/SlideshowTool.svelte: Screen saver, desktop and lock screen': async () => {
      const opener = page.locator('.slideshow-tool').getByRole('button', { name: 'Screen', exact: true });
      const dialog = named('Screen saver, desktop and lock screen');
      await walk('Screen saver, desktop and lock screen', { opener, dialog, close: pressIn(dialog, 'Done') });
    },
    'create/SlideshowTool.svelte: Play slideshow': async () => {
      const opener = page.locator('.slideshow-tool').getByRole('button', { name: 'Play', exact: true });
      await until(() => opener.isEnabled(), 'the slideshow holds the picked photos');
      await walk('Play slideshow', { opener, dialog: named('Play slideshow'), close: escape });
    },
    'create/CollageSettings.svelte: Collage settings': async () => {
      await tool('Collage').click();
      const opener = page.locator('.collage-tool').getByRole('button', { name: 'Settings', exact: true });
      await until(() => opener.isEnabled(), 'the collage loaded');
      await walk('the collage settings', { opener, dialog: named('Collage settings'), close: escape });
    },
    'create/SaveWindow.svelte': async () => {
      await tool('Edit').click();
      await page.locator('.edit-tool .frame img.picture').waitFor();
      const opener = page.locator('.edit-tool').getByRole('button', { name: 'Save', exact: true }).first();
      await walk('the Save window', { opener, dialog: named('Save the edited photo'), close: pressIn(named('Save the edited photo'), 'Cancel') });
    },
    'transfer/ExportTool.svelte': async () => {
      await tab('Import/Export').click();
      await tool('Export').click();
      await page.getByTestId('working-on').getByRole('button', { name: /Picked/ }).click();
      const opener = page.getByRole('button', { name: 'Export', exact: true, description: 'Copy the photos and videos out of Moxel.' });
      await until(() => opener.isEnabled(), 'Export ready');
      const dialog = page.getByRole('dialog');
      await walk('the export', {
        opener,
        dialog,
        close: async () => {
          const done = dialog.getByRole('button', { name: 'Done', exact: true });
          await until(() => done.isEnabled(), 'the export ended', 60_000);
          await done.click();
        },
      });
    },
    'settings/FoldersPage.svelte: Remove this folder?': async () => {
      await tab('Settings').click();
      await page.getByRole('navigation', { name: 'Settings pages' }).getByRole('button', { name: 'Photo folders', exact: true }).click();
      const opener = page.getByRole('button', { name: 'Remove', exact: true }).first();
      await until(() => opener.isEnabled(), 'Remove usable');
      await walk('Remove this folder?', { opener, dialog: named('Remove this folder?'), close: pressIn(named('Remove this folder?'), 'Cancel') });
    },
    'settings/DeveloperPage.svelte: Start again from a clean slate?': async () => {
      await page.getByRole('navigation', { name: 'Settings pages' }).getByRole('button', { name: 'Developer', exact: true }).click();
      const opener = page.getByRole('button', { name: 'Start again from a clean slate…' });
      await walk('Start again', { opener, dialog: named('Start again from a clean slate?'), close: escape });
    },
    'browse/SyncReminder.svelte: You have new items to sync': null, // opened by a timer once a sync folder is set, with focus nowhere
    'cleanup/DuplicatesTool.svelte: Move to the Trash?': null, // needs copies of a file found as duplicates
    'create/MosaicTool.svelte': null, // the job window of a mosaic build
    'people/FaceLightbox.svelte': null, // needs faces found by the face models
    'saver/SlideshowPlayer.svelte': null, // a layer only while it plays over the whole window
    'transfer/ImportTool.svelte': null, // needs a camera card or a folder to import from
    'transfer/ImportTool.svelte: Import zip': null, // needs a zip file to import from
  };

  it('has a walk, or a reason for none, for every window the source makes', () => {
    assert.deepEqual(windowsInSource(), Object.keys(WALKS).sort());
  });

  it('gives focus back to what opened each window, or to what it made', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    await page.setViewportSize({ width: 1024, height: 700 });
    // In the order listed: the first run starts the library the others use.
    for (const [name, steps] of Object.entries(WALKS)) {
      if (!steps) continue;
      await steps().catch(async (error) => {
        await page.screenshot({ path: join(screenshotsDir, 'focus-return-failed.png') });
        throw new Error(`${name}: ${error.message}`);
      });
    }
  });
});
