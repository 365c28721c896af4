// Linux folders whose names differ only in case are two folders: with ~/Photos in the library,
// adding ~/photos by its typed path is taken as a folder of its own, where the page once refused it
// as "already in your library".
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { cannotRun, distBuilt, screenshotsDir, skipOrFail, until } from './harness.mjs';
import { endSession, ipc, makePictures, moxelBinary, startSession, unstartedSession } from './moxel.mjs';

const skip = cannotRun(!distBuilt() ? 'ui/dist is not built' : !moxelBinary ? 'the moxel program is not built' : false);

describe('folders that differ only in case', { skip }, () => {
  let { work, moxel, url, notReady, browser, page } = unstartedSession();
  let home;

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'moxel-folder-case-'));
    home = join(work, 'home');
    mkdirSync(join(home, '.config'), { recursive: true });
    makePictures(join(home, 'Photos'), 2, { prefix: 'upper' });
    makePictures(join(home, 'photos'), 2, { prefix: 'lower' });
    ({ moxel, url, notReady, browser } = await startSession(join(work, 'data'), { env: { HOME: home, XDG_CONFIG_HOME: join(home, '.config') } }));
    mkdirSync(screenshotsDir, { recursive: true });
    if (url) page = await browser.context.newPage();
  });

  after(() => endSession({ page, browser, moxel, work }));

  it('adds ~/photos beside ~/Photos and lists both in the library', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    await page.setViewportSize({ width: 1024, height: 700 });
    await page.goto(url);
    const added = await ipc(page, 'add_folder', { path: join(home, 'Photos') });
    assert.equal(added.status, 200, JSON.stringify(added.body));
    await page.reload();

    await page.getByRole('menuitem', { name: 'File' }).or(page.getByRole('button', { name: 'File', exact: true })).first().click();
    await page.getByText('Add folder…', { exact: true }).click();
    const dialog = page.getByRole('dialog', { name: 'Add folders' });
    await dialog.getByRole('button', { name: 'Choose a folder…' }).click();
    // Without a display there is no folder window: the path is typed.
    await dialog.locator('#first-run-path').fill(join(home, 'photos'));
    await dialog.locator('form.typed').getByRole('button', { name: 'Add', exact: true }).click();
    const row = dialog.locator('label.row', { has: page.locator('b', { hasText: /^photos$/ }) });
    await row.waitFor();
    assert.equal(await row.locator('.count').textContent(), 'chosen by you');
    assert.equal(await dialog.locator('.note').count(), 0, 'no note says the folder is in the library');
    await page.screenshot({ path: join(screenshotsDir, 'folder-case-1024.png') });
    await page.setViewportSize({ width: 1400, height: 700 });
    await page.screenshot({ path: join(screenshotsDir, 'folder-case-1400.png') });

    const library = async () => (await ipc(page, 'list_folders')).body.map((f) => f.path).sort();
    const both = [join(home, 'Photos'), join(home, 'photos')].sort();
    await dialog.getByRole('button', { name: 'Add 1 folder' }).click();
    await until(async () => JSON.stringify(await library()) === JSON.stringify(both), async () => `library folders: ${JSON.stringify(await library())}`);
  });
});
