// A folder reached through a link is the folder it leads to: with ~/Photos in the library, the
// Add folders page hides the Pictures place the desktop names through a link to it, and refuses
// the link and a folder below it when they are typed, naming the library folder, while ~/photos,
// named with other capitals, is still offered as a folder of its own.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { cannotRun, distBuilt, screenshotsDir, skipOrFail, until } from './harness.mjs';
import { endSession, ipc, makePictures, moxelBinary, startSession, unstartedSession } from './moxel.mjs';

const skip = cannotRun(!distBuilt() ? 'ui/dist is not built' : !moxelBinary ? 'the moxel program is not built' : false);

describe('a library folder reached through a link', { skip }, () => {
  let { work, moxel, url, notReady, browser, page } = unstartedSession();
  let home;

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'moxel-folder-link-'));
    home = join(work, 'home');
    mkdirSync(join(home, '.config'), { recursive: true });
    makePictures(join(home, 'Photos', '2024'), 2, { prefix: 'upper' });
    makePictures(join(home, 'photos'), 2, { prefix: 'lower' });
    symlinkSync(join(home, 'Photos'), join(home, 'Pics'));
    writeFileSync(join(home, '.config', 'user-dirs.dirs'), 'XDG_PICTURES_DIR="$HOME/Pics"\nXDG_VIDEOS_DIR="$HOME/photos"\n');
    ({ moxel, url, notReady, browser } = await startSession(join(work, 'data'), { env: { HOME: home, XDG_CONFIG_HOME: join(home, '.config') } }));
    mkdirSync(screenshotsDir, { recursive: true });
    if (url) page = await browser.context.newPage();
  });

  after(() => endSession({ page, browser, moxel, work }));

  it('hides the linked place and refuses the link and a folder below it', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    await page.setViewportSize({ width: 1024, height: 700 });
    await page.goto(url);
    const added = await ipc(page, 'add_folder', { path: join(home, 'Photos') });
    assert.equal(added.status, 200, JSON.stringify(added.body));
    await page.reload();

    await page.getByRole('menuitem', { name: 'File' }).or(page.getByRole('button', { name: 'File', exact: true })).first().click();
    await page.getByText('Add folder…', { exact: true }).click();
    const dialog = page.getByRole('dialog', { name: 'Add folders' });
    // The Videos place, ~/photos, is another folder and is offered; Pictures, the link, is not.
    // Pictures is hidden once the back end has said what it is on disk.
    await dialog.locator('label.row', { has: page.locator('b', { hasText: /^Videos$/ }) }).waitFor();
    const pictures = dialog.locator('label.row', { has: page.locator('b', { hasText: /^Pictures$/ }) });
    await until(async () => (await pictures.count()) === 0, async () => 'the Pictures row, a link to the library folder, is still offered');

    const cases = [
      [join(home, 'Pics'), `${join(home, 'Pics')} is already in your library.`],
      [join(home, 'Pics', '2024'), `${join(home, 'Pics', '2024')} is already in your library, inside ${join(home, 'Photos')}.`],
    ];
    for (const [path, note] of cases) {
      await dialog.getByRole('button', { name: 'Choose a folder…' }).click();
      // Without a display there is no folder window: the path is typed.
      await dialog.locator('#first-run-path').fill(path);
      await dialog.locator('form.typed').getByRole('button', { name: 'Add', exact: true }).click();
      await dialog.locator('.note', { hasText: note }).waitFor();
    }
    assert.equal(await dialog.locator('label.row', { has: page.locator('.count', { hasText: 'chosen by you' }) }).count(), 0);
    await page.screenshot({ path: join(screenshotsDir, 'folder-link-1024.png') });
    await page.setViewportSize({ width: 1400, height: 700 });
    await page.screenshot({ path: join(screenshotsDir, 'folder-link-1400.png') });
  });
});
