// The Save window of Collage and Edit on the real back end: `moxel --headless` with a home folder of
// the test's own whose desktop names a Pictures folder, and the recording stand-in of the folder
// dialog. The window offers the Pictures folder as the desktop names it, and Browse opens the
// shell's folder dialog (no typed path); the Photomosaic's Save window is looked at in its own test.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readdirSync, rmdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { distBuilt, screenshotsDir, until } from './harness.mjs';
import { endSession, ipc, makePictures, moxelBinary, scanFolders, startSession } from './moxel.mjs';
import { checkSaveWindow, makeHome } from './save-window.mjs';

const skip = !distBuilt() ? 'ui/dist is not built' : !moxelBinary ? 'the moxel program is not built' : false;

describe('the Save window', { skip }, () => {
  let work;
  let data;
  let home;
  let moxel;
  let url = null;
  let notReady = '';
  let browser;
  let page;

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'moxel-save-'));
    const made = makeHome(work);
    home = made.home;
    makePictures(join(home, 'Pictures'), 3, { size: '640x480' });
    mkdirSync(join(work, 'Elsewhere'));
    data = join(work, 'data');
    ({ moxel, url, notReady, browser } = await startSession(data, { env: made.env }));
    mkdirSync(screenshotsDir, { recursive: true });
    if (!url) return;
    page = await browser.context.newPage();
    await page.setViewportSize({ width: 1400, height: 900 });
    await page.goto(url);
    await scanFolders(page, [join(home, 'Pictures')], 3);
    await ipc(page, 'pick_many', { ids: [1, 2, 3] });
  });

  after(() => endSession({ page, browser, moxel, work }));

  const openTool = async (name) => {
    await page.reload();
    await page.getByRole('tab', { name: 'Create' }).click();
    await page.getByRole('navigation', { name: 'Tools' }).getByRole('button', { name, exact: true }).click();
  };

  it('Collage saves into the Pictures folder, and Browse opens the folder dialog', async (t) => {
    if (!url) return t.skip(`the program gave no ready line: ${notReady}`);
    await openTool('Collage');
    await page.getByRole('application', { name: 'The collage page' }).waitFor();
    await until(async () => (await page.locator('.collage-tool .tile').count()) === 3, 'the list holds the photos', 20_000);
    await page.getByRole('button', { name: 'Settings', exact: true }).click();
    const settings = page.getByRole('dialog', { name: 'Collage settings' });
    await settings.getByRole('button', { name: 'A template' }).click();
    await settings.getByRole('button', { name: 'Two side by side' }).click();
    await settings.waitFor({ state: 'detached' });
    await page.locator('.collage-tool .toolbar').getByRole('button', { name: 'Save', exact: true }).click();
    const dialog = page.getByRole('dialog', { name: 'Save the collage' });
    await dialog.waitFor();
    const pictures = join(home, 'Pictures');
    await checkSaveWindow(page, dialog, { data, pictures, chosen: join(work, 'Elsewhere'), shot: 'save-window-collage.png' });
    await dialog.getByRole('button', { name: 'Save', exact: true }).click();
    await dialog.waitFor({ state: 'detached', timeout: 60_000 });
    await until(() => readdirSync(pictures).some((n) => n.startsWith('collage_')), 'the collage is in the Pictures folder');
  });

  // Each cause a user can meet in a chosen folder, as the system really gives it: sysfs lets nobody
  // make a file there (not even the superuser), and a folder removed after it was chosen is gone.
  it('a save that fails says why in plain words, whole, and the window stays open', async (t) => {
    if (!url) return t.skip(`the program gave no ready line: ${notReady}`);
    const gone = join(work, 'Gone');
    const cases = [
      {
        folder: '/sys/kernel',
        sentence: /^Could not save \/sys\/kernel\/collage[^/]*\.jpg: Moxel has no permission to write in the folder\.$/,
        shot: 'save-window-no-permission',
      },
      {
        folder: gone,
        before: () => rmdirSync(gone),
        sentence: `The folder ${gone} is not there.`,
        shot: 'save-window-folder-gone',
      },
    ];
    mkdirSync(gone);
    await openTool('Collage');
    await page.getByRole('application', { name: 'The collage page' }).waitFor();
    await until(async () => (await page.locator('.collage-tool .tile').count()) === 3, 'the list holds the photos', 20_000);
    await page.locator('.collage-tool .toolbar').getByRole('button', { name: 'Save', exact: true }).click();
    const dialog = page.getByRole('dialog', { name: 'Save the collage' });
    await dialog.waitFor();
    await dialog.getByRole('radio', { name: 'JPEG' }).check();
    for (const c of cases) {
      writeFileSync(join(data, 'standin-chooser.txt'), `${c.folder}\n`);
      await dialog.getByRole('button', { name: 'Browse' }).click();
      await until(async () => (await dialog.locator('.folder').textContent()) === c.folder, 'the folder chosen is in force');
      c.before?.();
      await dialog.getByRole('button', { name: 'Save', exact: true }).click();
      const failure = dialog.getByRole('alert');
      await failure.waitFor({ timeout: 60_000 });
      const text = (await failure.textContent()).trim();
      if (typeof c.sentence === 'string') assert.equal(text, c.sentence);
      else assert.match(text, c.sentence);
      assert.doesNotMatch(text, /os error|Permission denied|No such file/);
      for (const width of [1024, 1400]) {
        await page.setViewportSize({ width, height: 700 });
        // Shown whole: nothing of the line is cut, and all of it lies inside the window.
        const fits = await failure.evaluate((el) => {
          const box = el.getBoundingClientRect();
          const frame = el.closest('[role="dialog"]').getBoundingClientRect();
          return el.scrollWidth <= el.clientWidth && box.bottom <= frame.bottom && box.top >= frame.top && box.height > 0;
        });
        assert.ok(fits, `the sentence shows whole at ${width} pixels`);
        await page.screenshot({ path: join(screenshotsDir, `${c.shot}-${width}.png`) });
      }
      assert.ok(await dialog.isVisible(), 'the window stays open to try again');
    }
    await page.setViewportSize({ width: 1400, height: 900 });
    await dialog.getByRole('button', { name: 'Cancel' }).click();
  });

  it('Edit offers Pictures beside "Beside the original", and Browse opens the folder dialog', async (t) => {
    if (!url) return t.skip(`the program gave no ready line: ${notReady}`);
    await openTool('Edit');
    await page.locator('.edit-tool .frame img.picture').waitFor();
    await page.getByRole('button', { name: 'Save', exact: true }).first().click();
    const dialog = page.getByRole('dialog', { name: 'Save the edited photo' });
    await dialog.waitFor();
    assert.ok(await dialog.getByRole('radio', { name: 'Beside the original' }).isChecked());
    await checkSaveWindow(page, dialog, { data, pictures: join(home, 'Pictures'), chosen: join(work, 'Elsewhere'), shot: 'save-window-edit.png' });
    await dialog.getByRole('button', { name: 'Cancel' }).click();
  });
});
