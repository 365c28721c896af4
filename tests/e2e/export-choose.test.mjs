// Export's "Save in:" on the real back end for a user with no Documents folder: the box starts
// empty, the form itself says to choose a folder (not only the Export button's tooltip), and
// "Choose…" opens the shell's folder chooser (its recording stand-in), whose answer fills the box.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { cannotRun, distBuilt, shotAtPeoplesSizes, skipOrFail, until } from './harness.mjs';
import { endSession, makePictures, moxelBinary, scanFolders, standinCalls, startSession } from './moxel.mjs';

const skip = cannotRun(!distBuilt() ? 'ui/dist is not built' : !moxelBinary ? 'the moxel program is not built' : false);

describe('Export’s Save in: with Choose…', { skip }, () => {
  let work;
  let data;
  let moxel;
  let url = null;
  let notReady = '';
  let browser;
  let page;
  let library;

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'moxel-export-choose-'));
    const home = join(work, 'home');
    // A desktop that names a Pictures folder and no Documents folder.
    mkdirSync(join(home, '.config'), { recursive: true });
    writeFileSync(join(home, '.config', 'user-dirs.dirs'), 'XDG_PICTURES_DIR="$HOME/Pictures"\n');
    library = join(home, 'Pictures');
    makePictures(library, 2);
    data = join(work, 'data');
    mkdirSync(data, { recursive: true });
    const env = { HOME: home, XDG_CONFIG_HOME: join(home, '.config'), MOXEL_STANDINS: 'chooser,files' };
    ({ moxel, url, notReady, browser } = await startSession(data, { env }));
  });

  after(() => endSession({ page, browser, moxel, work }));

  it('starts empty with the reason in the form, and Choose… fills the box from the folder chooser', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    page = await browser.context.newPage();
    await page.setViewportSize({ width: 1024, height: 700 });
    await page.goto(url);
    await scanFolders(page, [library], 2);
    await page.getByRole('tab', { name: 'Import/Export' }).click();
    await page.getByRole('navigation', { name: 'Tools' }).getByRole('button', { name: 'Export' }).click();
    const tool = page.locator('.export-tool');
    const box = page.getByLabel('Save in:');
    const status = page.getByTestId('export-status');
    const exportButton = tool.getByRole('button', { name: 'Export', exact: true });
    const choose = tool.getByRole('button', { name: 'Choose…' });
    const why = 'Choose the folder to save the export in.';
    await until(async () => (await status.textContent()).includes('2 items, about'), async () => `the estimate: "${await status.textContent()}"`, 20_000);
    assert.equal(await box.inputValue(), '');
    await until(async () => (await status.textContent()).includes(why), async () => `the form says why: "${await status.textContent()}"`);
    assert.ok(await exportButton.isDisabled());
    assert.equal(await choose.getAttribute('title'), 'Choose the folder to save the export in. The window has a Make new folder button.');
    await status.scrollIntoViewIfNeeded();
    await shotAtPeoplesSizes(page, 'export-choose-empty');

    const chooserCalls = () => standinCalls(data).filter((c) => c.facility === 'chooser');
    // A cancelled chooser changes nothing.
    writeFileSync(join(data, 'standin-chooser.txt'), '\n');
    await choose.click();
    await until(() => chooserCalls().length === 1, 'the folder chooser was asked');
    assert.equal(chooserCalls()[0].call, 'folder');
    assert.equal(await box.inputValue(), '');
    assert.ok(await exportButton.isDisabled());

    const parent = join(work, 'Exports');
    mkdirSync(parent);
    writeFileSync(join(data, 'standin-chooser.txt'), `${parent}\n`);
    await choose.click();
    await until(async () => (await box.inputValue()) === parent, 'the folder chosen is in the box');
    await until(async () => !(await exportButton.isDisabled()), async () => `Export can start: "${await status.textContent()}"`, 20_000);
    assert.ok(!(await status.textContent()).includes(why));
    // Opened again, the chooser starts at the folder in the box.
    writeFileSync(join(data, 'standin-chooser.txt'), '\n');
    await choose.click();
    await until(() => chooserCalls().length === 3, 'the folder chooser was asked again');
    assert.equal(chooserCalls()[2].arguments[1], parent);
    assert.equal(await box.inputValue(), parent);
    await status.scrollIntoViewIfNeeded();
    await shotAtPeoplesSizes(page, 'export-choose-chosen');
  });
});
