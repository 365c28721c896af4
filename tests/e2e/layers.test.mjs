// The keyboard over every window and layer of the page, on the real back end. A layer that covers the
// window (the in-window viewer, the People tab's whole photo, the slideshow player) holds the keyboard
// as a modal does: Tab and Shift+Tab go round its own controls, what lies behind is inert, Escape closes
// it and focus goes back to the control that opened it. The Ask card leaves the page usable and gives
// focus back too. A window whose opener is disabled while it is up (the collage Save window, the Export
// result, the first run) gives focus back once the opener takes it again, or to the current tab. The
// page's menu bar is used by its keys: the arrows move between titles and items, Escape closes a menu
// and leaves focus on its title.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { distBuilt, screenshotsDir, settled, skipOrFail, until } from './harness.mjs';
import { endSession, installTestModels, ipc, makeFacePictures, moxelBinary, oneGroupOfFaces, startSession, unstartedSession } from './moxel.mjs';

const skip = !distBuilt() ? 'ui/dist is not built' : !moxelBinary ? 'the moxel program is not built' : false;
const SIZES = [
  { width: 1024, height: 700 },
  { width: 1400, height: 700 },
];
const FACES = 3;
// The test face model finds one face at the same place of every picture and describes it by its
// colours, so pictures of one colour are one person.

describe('the keyboard over a window or a layer', { skip }, () => {
  let { work, moxel, url, notReady, browser, page } = unstartedSession();
  let pictures;

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'moxel-layers-'));
    pictures = join(work, 'Pictures');
    makeFacePictures(pictures, FACES);
    const data = join(work, 'data');
    ({ moxel, url, notReady, browser } = await startSession(data, { env: { ...installTestModels(data), MOXEL_STANDINS: 'all' } }));
    mkdirSync(screenshotsDir, { recursive: true });
    if (url) page = await browser.context.newPage();
  });

  after(() => endSession({ page, browser, moxel, work }));

  const tab = (name) => page.getByRole('tab', { name, exact: true });
  const isFocused = (locator) => locator.evaluate((el) => document.activeElement === el);
  const describeFocus = () =>
    page.evaluate(() => {
      const a = document.activeElement;
      return a ? `${a.tagName.toLowerCase()} "${(a.getAttribute('aria-label') ?? a.textContent ?? '').trim().slice(0, 40)}"` : 'nothing';
    });

  // A slideshow playing never comes to rest: its shots wait for its pictures only.
  async function shots(name, { rest = true } = {}) {
    for (const size of SIZES) {
      await page.setViewportSize(size);
      if (rest) await settled(page);
      else await until(() => page.evaluate(() => [...document.images].every((img) => img.complete)), 'the pictures loaded');
      await page.screenshot({ path: join(screenshotsDir, `${name}-${size.width}.png`) });
    }
    await page.setViewportSize(SIZES[0]);
  }

  /** Twenty-five presses of Tab and of Shift+Tab keep focus inside `layer`, and `behind` is inert. */
  async function holdsTheKeyboard(layer, behind, what) {
    const inside = () => layer.evaluate((l) => l.contains(document.activeElement));
    await until(inside, `${what}: focus starts inside`, 10_000);
    for (const key of ['Tab', 'Shift+Tab']) {
      const reached = new Set();
      for (let i = 1; i <= 25; i++) {
        await page.keyboard.press(key);
        assert.ok(await inside(), `${what}: focus is still inside after ${i} presses of ${key}, on ${await describeFocus()}`);
        reached.add(await describeFocus());
      }
      const controls = await layer.evaluate((l) => [...l.querySelectorAll('button:not(:disabled), input, select, textarea, a[href]')].filter((c) => c.getClientRects().length > 0).length);
      if (controls > 1) assert.ok(reached.size > 1, `${what}: ${key} moves between its controls`);
    }
    for (const [name, locator] of behind) {
      assert.ok(await locator.evaluate((el) => el.closest('[inert]') !== null), `${what}: ${name} behind is inert`);
      await locator.evaluate((el) => el.focus());
      assert.ok(await inside(), `${what}: ${name} behind takes no focus`);
    }
  }

  // The library of the tests after the first: the pictures, their one person named, all picked.
  let made = null;
  function makeLibrary() {
    made ??= (async () => {
      if (!page.url().startsWith('http')) await page.goto(url);
      assert.equal((await ipc(page, 'scan_folders', { paths: [pictures] })).status, 200);
      const group = await oneGroupOfFaces(page, FACES);
      assert.equal((await ipc(page, 'rename_person', { id: group.id, name: 'Ada Lovelace' })).status, 200);
      const ids = (await ipc(page, 'list_photos', { offset: 0, limit: 10, order: 'newest' })).body.map((r) => r.id);
      assert.equal((await ipc(page, 'pick_many', { ids })).status, 200);
    })();
    return made;
  }

  it('keeps focus inside every layer over the window, closes it on Escape and gives focus back', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    await page.setViewportSize(SIZES[0]);
    await page.goto(url);

    // The first run, opened with focus nowhere: its Skip leaves focus on the current tab.
    const welcome = page.getByRole('dialog', { name: 'Welcome to Moxel' });
    await welcome.waitFor();
    await holdsTheKeyboard(welcome, [['the Settings tab', tab('Settings')]], 'the first run');
    await shots('layers-first-run');
    // Its pages in turn, each with its own label, to the folders page that can be skipped.
    const firstRun = page.getByRole('dialog');
    for (const name of ['What Moxel enables', 'Ask Moxel', 'Welcome to Moxel']) {
      await firstRun.getByRole('button', { name: 'Next' }).click();
      await page.getByRole('dialog', { name }).waitFor();
    }
    await firstRun.getByRole('button', { name: 'Skip for now' }).click();
    await firstRun.waitFor({ state: 'detached' });
    await until(() => page.locator('[role="tab"][aria-selected="true"]').evaluate((el) => document.activeElement === el), async () => `the first run gave focus to the current tab, not to ${await describeFocus()}`, 10_000);

    await makeLibrary();
    await page.reload();
    await tab('Browse').click();
    await until(async () => (await page.textContent('[data-testid="count"]').catch(() => '')) === `${FACES} items`, 'Browse shows the library', 30_000);
    const cell = page.locator('button.face[data-position="0"]');
    const pickButtons = page.getByRole('button', { name: /^(Pick|Take off Picked)$/ });
    const gridBehind = [
      ['a grid cell', page.locator('button.face[data-position="1"]')],
      ['the Settings tab', tab('Settings')],
      ['the menu bar', page.getByRole('menubar').getByRole('menuitem').first()],
    ];

    const layers = [
      {
        what: 'the viewer',
        open: async () => {
          await cell.focus();
          await page.keyboard.press('Enter');
          const viewer = page.getByTestId('viewer');
          await viewer.waitFor();
          return viewer;
        },
        behind: async () => [...gridBehind, ['the Pick button of the details', pickButtons.first()]],
        opener: () => cell,
        shot: 'layers-viewer',
      },
      {
        what: 'the whole photo',
        open: async () => {
          await tab('People').click();
          const people = page.getByTestId('people-tab');
          const back = people.getByTitle('Go back');
          if ((await back.count()) > 0) await back.click();
          await people.getByRole('button', { name: `See all ${FACES} faces of Ada Lovelace` }).click();
          const see = people.getByRole('button', { name: 'See the whole photo' }).first();
          await see.click();
          const whole = page.getByRole('dialog', { name: 'The whole photo' });
          await whole.locator('.frame img').waitFor();
          return page.locator('.backdrop', { has: whole });
        },
        behind: async () => [
          ['the Browse tab', tab('Browse')],
          ['a face of the person', page.getByTestId('people-tab').getByRole('button', { name: 'See the whole photo' }).last()],
        ],
        opener: () => page.getByTestId('people-tab').getByRole('button', { name: 'See the whole photo' }).first(),
        shot: 'layers-whole-photo',
      },
      {
        what: 'the slideshow player',
        open: async () => {
          await tab('Create').click();
          await page.getByRole('navigation', { name: 'Tools' }).getByRole('button', { name: 'Slideshow' }).click();
          await page.getByRole('heading', { name: 'Make a slideshow' }).waitFor();
          if ((await page.locator('.strip .tile').count()) === 0) {
            await page.getByRole('button', { name: 'New slideshow…' }).click();
            const named = page.getByRole('dialog', { name: 'New slideshow' });
            await named.getByRole('textbox', { name: 'Name' }).fill('Faces');
            await named.getByRole('button', { name: 'Create' }).click();
            await named.waitFor({ state: 'detached' });
            await until(async () => (await page.locator('.strip .tile').count()) === FACES, 'the strip holds the photos');
          }
          await page.getByRole('button', { name: 'Play', exact: true }).click();
          const dialog = page.getByRole('dialog', { name: 'Play slideshow' });
          // Over the whole window (the page asks for full screen, which the headless window may refuse).
          await dialog.getByText('The whole screen').click();
          await dialog.getByRole('button', { name: 'Play', exact: true }).click();
          const player = page.getByRole('region', { name: 'Slideshow Faces' });
          await player.waitFor();
          return player;
        },
        behind: async () => [
          ['the Browse tab', tab('Browse')],
          ['the tool list', page.getByRole('navigation', { name: 'Tools' }).getByRole('button', { name: 'Slideshow' })],
        ],
        opener: () => page.getByRole('button', { name: 'Play', exact: true }),
        shot: 'layers-player',
        rest: false,
      },
    ];
    for (const layer of layers) {
      const shown = await layer.open();
      await holdsTheKeyboard(shown, await layer.behind(), layer.what);
      await shots(layer.shot, { rest: layer.rest ?? true });
      await page.keyboard.press('Escape');
      await shown.waitFor({ state: 'detached' });
      await until(() => isFocused(layer.opener()), async () => `${layer.what}: focus went back to its opener, not to ${await describeFocus()}`, 10_000);
      assert.equal(await page.locator('[data-modal-inert]').count(), 0, `${layer.what}: nothing is left inert`);
    }

    // The Ask card covers part of the window only: the page stays usable, and Escape gives focus back.
    await tab('Browse').click();
    const ask = page.locator('button.ask');
    await ask.click();
    const card = page.getByRole('dialog', { name: 'Ask Moxel' });
    await until(() => card.evaluate((c) => c.contains(document.activeElement)), 'the Ask card takes focus', 10_000);
    assert.equal(await tab('Settings').evaluate((el) => el.closest('[inert]')), null, 'the tabs stay usable beside the Ask card');
    await shots('layers-ask');
    await page.keyboard.press('Escape');
    await until(() => isFocused(ask), async () => `the Ask card gave focus back to the Ask button, not to ${await describeFocus()}`, 10_000);
  });

  it('gives focus back to a disabled opener once it takes it again', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    await makeLibrary();
    await page.setViewportSize(SIZES[0]);
    await page.reload();
    const windows = [
      {
        what: 'the collage Save window',
        open: async () => {
          await tab('Create').click();
          await page.getByRole('navigation', { name: 'Tools' }).getByRole('button', { name: 'Collage' }).click();
          await until(async () => (await page.locator('.collage-tool .tile').count()) === FACES, 'the list holds the photos', 20_000);
          if ((await page.locator('.collage-tool .frame').count()) === 0) {
            await page.getByRole('button', { name: 'Settings', exact: true }).click();
            const settings = page.getByRole('dialog', { name: 'Collage settings' });
            await settings.getByRole('button', { name: 'A template' }).click();
            await settings.getByRole('button', { name: 'Two side by side' }).click();
            await settings.waitFor({ state: 'detached' });
          }
          const save = page.locator('.collage-tool .toolbar').getByRole('button', { name: 'Save', exact: true });
          await save.focus();
          await page.keyboard.press('Enter');
          const dialog = page.getByRole('dialog', { name: 'Save the collage' });
          await dialog.waitFor();
          return { dialog, opener: save };
        },
        closes: [
          ['Escape', () => page.keyboard.press('Escape')],
          ['Cancel', () => page.getByRole('dialog', { name: 'Save the collage' }).getByRole('button', { name: 'Cancel' }).click()],
        ],
        shot: 'layers-collage-save',
      },
      {
        what: 'the Export result',
        open: async () => {
          await tab('Import/Export').click();
          await page.getByRole('navigation', { name: 'Tools' }).getByRole('button', { name: 'Export' }).click();
          await page.getByLabel('Save in:').fill(join(work, 'Exports'));
          await page.getByLabel('Folder name:').fill(`Out ${Date.now()}`);
          await until(async () => (await page.getByTestId('export-status').textContent()).includes('items, about'), 'the estimate', 20_000);
          const exportButton = page.locator('.export-tool').getByRole('button', { name: 'Export', exact: true });
          await until(() => exportButton.isEnabled(), 'Export is offered');
          await exportButton.focus();
          await page.keyboard.press('Enter');
          const dialog = page.getByRole('dialog', { name: 'Export complete' });
          await dialog.waitFor({ timeout: 60_000 });
          return { dialog, opener: exportButton };
        },
        closes: [
          ['Escape', () => page.keyboard.press('Escape')],
          ['Done', () => page.getByRole('dialog', { name: 'Export complete' }).getByRole('button', { name: 'Done' }).click()],
        ],
        shot: 'layers-export-done',
      },
    ];
    for (const w of windows) {
      for (const [how, close] of w.closes) {
        const { dialog, opener } = await w.open();
        await holdsTheKeyboard(dialog, [['the Browse tab', tab('Browse')]], `${w.what} (${how})`);
        if (how === 'Escape') await shots(w.shot);
        await close();
        await dialog.waitFor({ state: 'detached' });
        await until(() => isFocused(opener), async () => `${w.what} closed by ${how} gave focus back to its opener, not to ${await describeFocus()}`, 20_000);
      }
    }
  });

  it('moves through the menu bar by its keys', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    await makeLibrary();
    await page.setViewportSize(SIZES[0]);
    await page.reload();
    await tab('Browse').click();
    const bar = page.getByRole('menubar', { name: 'Menu bar' });
    const titles = await bar.getByRole('menuitem').allTextContents();
    assert.deepEqual(titles, ['File', 'Edit', 'View', 'Go', 'Help']);
    const title = (name) => bar.getByRole('menuitem', { name, exact: true });
    const menu = (name) => page.getByRole('menu', { name });
    await title('File').focus();
    // The titles by the arrows, round from the last to the first.
    const steps = [
      ['ArrowRight', 'Edit'],
      ['ArrowRight', 'View'],
      ['ArrowLeft', 'Edit'],
      ['End', 'Help'],
      ['ArrowRight', 'File'],
      ['ArrowLeft', 'Help'],
      ['Home', 'File'],
    ];
    for (const [key, name] of steps) {
      await page.keyboard.press(key);
      assert.ok(await isFocused(title(name)), `${key} moves to ${name}, not to ${await describeFocus()}`);
    }
    // One title takes Tab: Tab from the bar leaves it.
    assert.equal(await bar.locator('[tabindex="0"]').count(), 1, 'one title is in the Tab order');
    // ↓ opens the menu on its first item, ↓ and ↑ move between the items, → and ← open the menu beside.
    await page.keyboard.press('ArrowDown');
    await menu('File').waitFor();
    const items = menu('File').locator('button:not(:disabled)');
    assert.ok(await isFocused(items.first()), `↓ opens File on its first item, not on ${await describeFocus()}`);
    await page.keyboard.press('ArrowDown');
    assert.ok(await isFocused(items.nth(1)), '↓ moves to the second item');
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('ArrowUp');
    assert.ok(await isFocused(items.last()), '↑ from the first item goes round to the last');
    await shots('layers-menu-file');
    await page.keyboard.press('ArrowRight');
    await menu('Edit').waitFor();
    assert.equal(await menu('File').count(), 0, '→ closes File');
    assert.ok(await menu('Edit').evaluate((m) => m.contains(document.activeElement)), '→ opens Edit with focus in it');
    await shots('layers-menu-edit');
    // Escape closes the menu and leaves focus on its title; Enter opens it again.
    await page.keyboard.press('Escape');
    await menu('Edit').waitFor({ state: 'detached' });
    await until(() => isFocused(title('Edit')), async () => `Escape leaves focus on Edit, not on ${await describeFocus()}`, 10_000);
    await page.keyboard.press('Enter');
    await menu('Edit').waitFor();
    await page.keyboard.press('ArrowLeft');
    await menu('File').waitFor();
    await page.keyboard.press('Escape');
    await until(() => isFocused(title('File')), async () => `Escape leaves focus on File, not on ${await describeFocus()}`, 10_000);
    assert.equal(await page.locator('[data-modal-inert]').count(), 0, 'nothing is left inert');
  });
});
