// Where each way out of the folder flow leaves the user, on the real back end. The adding form opens
// over a screen the user was on (the viewer over Browse, the Settings tab): a button that names a
// place (Start browsing) goes there, and every other way out (Cancel, Close on the progress and the
// background pages, Not now and Add another folder… after an Add that found nothing, an Add of an
// empty folder) goes back to that screen, the viewer still open on the same photo. A scan that
// could not start brings the form back with the reason beside the choice, and once the form is let
// go the reason stays in the notices the viewer shows above its photo. The first run opens over an
// empty window and ends in Browse.
//
// The progress page is held up by refusing its load_progress questions (the page then stays up and
// its Close still works), and "Nothing was found" after an Add by answering 0 to its counts of the
// new folder's items: both pages are otherwise gone before a test could press their buttons.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { cannotRun, distBuilt, PEOPLES_SIZES, screenshotsDir, settled, skipOrFail, until } from './harness.mjs';
import { endSession, ipc, makePictures, moxelBinary, startSession, unstartedSession } from './moxel.mjs';

const skip = cannotRun(!distBuilt() ? 'ui/dist is not built' : !moxelBinary ? 'the moxel program is not built' : false);

/** Holds the progress page up: its questions of how far the folders have got are refused. */
const holdProgress = (page) => page.route('**/ipc/load_progress', (route) => route.fulfill({ status: 400, contentType: 'application/json', body: '"held"' }));
const letProgressGo = (page) => page.unroute('**/ipc/load_progress');

describe('leaving the folder flow', { skip }, () => {
  let { work, moxel, url, notReady, browser, page } = unstartedSession();
  const folders = {};

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'moxel-adding-exits-'));
    const home = join(work, 'home');
    mkdirSync(join(home, '.config'), { recursive: true });
    writeFileSync(join(home, '.config', 'user-dirs.dirs'), 'XDG_PICTURES_DIR="$HOME/Pictures"\n');
    makePictures(join(home, 'Pictures'), 3, { prefix: 'home' });
    // A folder of its own for each Add, with pictures of its own: one in the library is not offered again.
    for (const [i, name] of ['held', 'browsed', 'nothing', 'again', 'refused', 'settings-held', 'settings-browsed'].entries()) {
      folders[name] = join(work, 'adds', name);
      makePictures(folders[name], 2, { prefix: name, first: 10 + 2 * i });
    }
    folders.empty = join(work, 'adds', 'empty');
    mkdirSync(folders.empty, { recursive: true });
    ({ moxel, url, notReady, browser } = await startSession(join(work, 'data'), { env: { HOME: home, XDG_CONFIG_HOME: join(home, '.config') } }));
    mkdirSync(screenshotsDir, { recursive: true });
    if (url) page = await browser.context.newPage();
  });

  after(() => endSession({ page, browser, moxel, work }));

  const viewer = () => page.getByTestId('viewer');
  const shownTab = () => page.locator('[role="tab"][aria-selected="true"]').textContent();
  const adding = () => page.getByRole('dialog', { name: 'Add folders' });
  const still = () => page.getByRole('dialog', { name: 'Moxel is still working' });

  /** The screen under the flow: the tab shown, and the viewer's photo and place when it is open. */
  async function screen() {
    const open = (await viewer().count()) === 1;
    return {
      tab: (await shownTab())?.trim(),
      viewer: open ? { id: await page.getByTestId('viewer-photo').getAttribute('data-id'), counter: await page.getByTestId('viewer-counter').textContent() } : null,
    };
  }

  async function shoot(name) {
    for (const size of PEOPLES_SIZES) {
      await page.setViewportSize(size);
      await settled(page);
      await page.screenshot({ path: join(screenshotsDir, `${name}-${size.width}.png`) });
    }
    await page.setViewportSize(PEOPLES_SIZES[0]);
  }

  /** Opens the screen a case starts from, then the adding form over it. */
  const FROM = {
    async viewer() {
      await page.getByRole('tab', { name: 'Browse' }).click();
      // The rescan each page start runs reloads the listing, which may take a first double click.
      await until(async () => {
        if ((await viewer().count()) === 0) await page.locator('button.face[data-position="1"]').dblclick();
        await settled(page);
        return (await page.getByTestId('viewer-photo').count()) === 1;
      }, 'the viewer shows a photo', 20_000);
      await page.keyboard.press('Control+o');
    },
    async settings() {
      await page.getByRole('tab', { name: 'Settings' }).click();
      await page.locator('main.panel').getByRole('button', { name: 'Add folder…', exact: true }).click();
    },
  };

  /** Adds the folder by its typed path, as a window without a display asks for it. */
  async function add(folder) {
    const form = adding();
    await form.getByRole('button', { name: 'Choose a folder…' }).click();
    await form.locator('#first-run-path').fill(folder);
    await form.locator('form.typed').getByRole('button', { name: 'Add', exact: true }).click();
    await form.getByRole('button', { name: 'Add 1 folder' }).click();
  }

  const progressClose = async () => {
    const progress = page.getByRole('dialog', { name: 'Getting to know your photos' });
    await progress.getByRole('button', { name: 'Close' }).click();
    await still().waitFor();
  };
  const backgroundClose = async () => {
    await still().getByRole('button', { name: 'Close' }).click();
    await still().waitFor({ state: 'detached' });
  };
  /** The Add's summary says nothing was found: its counts of the new folder's items answer 0. */
  const nothingCounted = () =>
    page.route('**/ipc/count_photos', (route) =>
      route.request().postDataJSON()?.folderId != null ? route.fulfill({ status: 200, contentType: 'application/json', body: '0' }) : route.continue(),
    );
  const nothingFound = () => page.getByRole('dialog', { name: 'Nothing was found' });

  it('ends the first run in Browse', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    await page.setViewportSize(PEOPLES_SIZES[0]);
    await page.goto(url);
    const welcome = page.getByRole('dialog', { name: 'Welcome to Moxel' });
    await welcome.getByRole('button', { name: 'Next' }).click();
    await page.getByRole('dialog', { name: 'What Moxel enables' }).getByRole('button', { name: 'Next' }).click();
    await page.getByRole('dialog', { name: 'Ask Moxel' }).getByRole('button', { name: 'Next' }).click();
    const next = welcome.getByRole('button', { name: 'Next' });
    await until(() => next.isEnabled(), 'the search ended with Pictures chosen', 40_000);
    await next.click();
    const options = page.getByRole('dialog', { name: 'What Moxel does with your photos' });
    await options.getByRole('checkbox', { name: /People/ }).uncheck();
    await options.getByRole('checkbox', { name: /Auto tags/ }).uncheck();
    await holdProgress(page);
    await options.getByRole('button', { name: 'Start' }).click();
    await progressClose();
    await backgroundClose();
    await letProgressGo(page);
    assert.deepEqual(await screen(), { tab: 'Browse', viewer: null });
    await until(async () => (await page.textContent('[data-testid="count"]').catch(() => '')) === '3 items', 'Browse shows the library', 30_000);
    await shoot('adding-exit-first-run');
  });

  // Each way out, from the screen it starts on; `stays`: the screen under the form is there again.
  const cases = [
    { name: 'Cancel', from: 'viewer', stays: true, leave: () => adding().getByRole('button', { name: 'Cancel' }).click() },
    // Escape is the form's Cancel; with a typed path open, Escape closes that first.
    { name: 'Escape', from: 'viewer', stays: true, leave: () => page.keyboard.press('Escape') },
    {
      name: 'Escape, twice with a typed path open',
      from: 'settings',
      stays: true,
      leave: async () => {
        await adding().getByRole('button', { name: 'Choose a folder…' }).click();
        await adding().locator('#first-run-path').waitFor();
        await page.keyboard.press('Escape');
        await adding().locator('#first-run-path').waitFor({ state: 'detached' });
        assert.equal(await adding().count(), 1, 'the first Escape closed the typed path only');
        await page.keyboard.press('Escape');
      },
    },
    {
      name: 'Close on the progress page, then on the background page',
      from: 'viewer',
      folder: 'held',
      stays: true,
      hold: true,
      leave: async (under) => {
        await progressClose();
        // The work goes on behind the background page; the screen under it is as the user left it.
        assert.deepEqual(await screen(), under, 'the progress page\'s Close changed the screen under the flow');
        await shoot('adding-exit-background-over-viewer');
        await backgroundClose();
      },
    },
    {
      name: 'Start browsing',
      from: 'viewer',
      folder: 'browsed',
      stays: false,
      leave: async () => {
        const summary = page.getByRole('dialog', { name: /^All set/ });
        await summary.waitFor({ timeout: 90_000 });
        await shoot('adding-exit-summary-over-viewer');
        await summary.getByRole('button', { name: 'Start browsing' }).click();
      },
    },
    {
      name: 'Not now after an Add that found nothing',
      from: 'viewer',
      folder: 'nothing',
      stays: true,
      counted: true,
      leave: async () => {
        await nothingFound().waitFor({ timeout: 90_000 });
        await shoot('adding-exit-nothing-found');
        await nothingFound().getByRole('button', { name: 'Not now' }).click();
      },
    },
    {
      name: 'Add another folder… after an Add that found nothing, then Cancel',
      from: 'viewer',
      folder: 'again',
      stays: true,
      counted: true,
      leave: async (under) => {
        await nothingFound().waitFor({ timeout: 90_000 });
        await nothingFound().getByRole('button', { name: 'Add another folder…' }).click();
        await adding().getByText('Folders you could add').waitFor();
        assert.deepEqual(await screen(), under, 'Add another folder… changed the screen under the flow');
        await adding().getByRole('button', { name: 'Cancel' }).click();
      },
    },
    { name: 'the end of an Add of an empty folder', from: 'viewer', folder: 'empty', stays: true, leave: () => {} },
    {
      // The form comes back with the reason, and its Cancel goes back to the viewer, which shows the
      // reason in its notices, on top where it can be read.
      name: 'Cancel after a scan that could not start',
      from: 'viewer',
      folder: 'refused',
      stays: true,
      refused: 'Moxel could not add the folder.',
      leave: async (under) => {
        await adding().locator('.note').filter({ hasText: 'Moxel could not add the folder.' }).waitFor();
        assert.equal(await adding().getByRole('button', { name: 'Add 1 folder' }).isEnabled(), true, 'the choice is kept');
        assert.deepEqual(await screen(), under, 'the refused scan changed the screen under the form');
        await shoot('adding-exit-refused-over-viewer');
        await adding().getByRole('button', { name: 'Cancel' }).click();
        await adding().waitFor({ state: 'detached' });
        const notice = viewer().getByRole('alert').filter({ hasText: 'Moxel could not add the folder.' });
        await notice.waitFor();
        const onTop = await notice.evaluate((n) => {
          const box = n.getBoundingClientRect();
          return n.contains(document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2));
        });
        assert.ok(onTop, 'the refused scan\'s reason is on top in the viewer once the form is gone');
      },
    },
    { name: 'Close on the progress page, then on the background page', from: 'settings', folder: 'settings-held', stays: true, hold: true, leave: () => progressClose().then(backgroundClose) },
    {
      name: 'Start browsing',
      from: 'settings',
      folder: 'settings-browsed',
      stays: false,
      leave: async () => {
        const summary = page.getByRole('dialog', { name: /^All set/ });
        await summary.waitFor({ timeout: 90_000 });
        await summary.getByRole('button', { name: 'Start browsing' }).click();
      },
    },
  ];

  for (const [n, c] of cases.entries()) {
    it(`leaves the adding form opened over the ${c.from} by ${c.name}`, async (t) => {
      if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
      await page.setViewportSize(PEOPLES_SIZES[0]);
      // A page of its own for each case, so one that fails leaves no flow up for the next.
      await page.goto(url);
      await until(() => page.evaluate(() => document.documentElement.dataset.ready === 'true'), 'the page is ready', 30_000);
      await FROM[c.from]();
      await adding().getByText('Folders you could add').waitFor();
      const under = await screen();
      assert.equal(under.viewer !== null, c.from === 'viewer', 'the case starts from its screen');
      if (c.hold) await holdProgress(page);
      if (c.counted) await nothingCounted();
      if (c.refused)
        await page.route('**/ipc/scan_folders', (route) => route.fulfill({ status: 400, contentType: 'application/json', body: JSON.stringify(c.refused) }));
      try {
        if (c.folder) await add(folders[c.folder]);
        await c.leave(under);
        await adding().waitFor({ state: 'detached' });
        await still().waitFor({ state: 'detached' });
        await settled(page);
        assert.deepEqual(await screen(), c.stays ? under : { tab: 'Browse', viewer: null });
        await shoot(`adding-exit-${n}-${c.from}`);
        if (c.stays && under.viewer) {
          // Once the viewer closes, Browse lists what the Add brought.
          await page.keyboard.press('Escape');
          await viewer().waitFor({ state: 'detached' });
          const stored = (await ipc(page, 'count_photos', {})).body;
          await until(async () => (await page.textContent('[data-testid="count"]').catch(() => '')) === `${stored} items`, `Browse lists the ${stored} items`, 30_000);
        }
      } finally {
        await page.unrouteAll();
      }
    });
  }
});
