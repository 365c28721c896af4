// The Edit and Print tools on the real back end: `moxel --headless` on a small library of real
// JPEG files. The Edit tool crops, turns and adjusts a photo with the preview following, undoes
// with its own history, and saves a copy through the Save window; the Print tool lays 7 photos
// out 6 to a page on A4 and prints through the window's print call (a recording stand-in here).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { cannotRun, distBuilt, screenshotsDir, settled, skipOrFail, until } from './harness.mjs';
import { endSession, ipc, makePictures, moxelBinary, scanFolders, setExif, sha256 as sha, startSession, unstartedSession } from './moxel.mjs';

const skip = cannotRun(!distBuilt() ? 'ui/dist is not built' : !moxelBinary ? 'the moxel program is not built' : false);

describe('edits and printing', { skip }, () => {
  let { work, moxel, url, notReady, browser, page } = unstartedSession();
  const pictures = () => join(work, 'Pictures');

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'moxel-edits-'));
    makePictures(pictures(), 7, { size: '640x480' }).forEach((path, i) => setExif(path, { DateTimeOriginal: `2024:07:0${1 + i} 10:00:00` }));
    ({ moxel, url, notReady, browser } = await startSession(join(work, 'data'), { env: { MOXEL_STANDINS: 'all' } }));
    mkdirSync(screenshotsDir, { recursive: true });
    if (!url) return;
    page = await browser.context.newPage();
    await page.goto(url);
    await scanFolders(page, [pictures()], 7);
    const picked = await ipc(page, 'pick_many', { ids: [1, 2, 3, 4, 5, 6, 7] });
    assert.equal(picked.status, 200, JSON.stringify(picked.body));
  });

  after(() => endSession({ page, browser, moxel, work }));

  it('crops, turns and adjusts a photo with the preview following, undoes, and saves a copy', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    await page.reload();
    await page.getByRole('tab', { name: 'Create' }).click();
    await page.getByRole('navigation', { name: 'Tools' }).getByRole('button', { name: 'Edit' }).click();
    const picture = page.locator('.edit-tool .frame img.picture');
    await picture.waitFor();
    const first = await ipc(page, 'photos_among', { ids: [1, 2, 3, 4, 5, 6, 7], photosOnly: true, limit: 10 });
    const photo = first.body[0];
    const originalHash = sha(photo.path);
    await until(async () => (await picture.evaluate((img) => img.complete && img.naturalWidth)) > 0, 'the preview drew');

    // Turn right: the preview asks for a turned picture, and the recipe is stored after a pause.
    await page.getByRole('button', { name: 'Turn right' }).click();
    await until(async () => (await picture.getAttribute('src')).includes('t=1&'), 'the preview turned');
    await until(async () => (await ipc(page, 'edit_get', { id: photo.id })).body?.turn === 1, 'the turn was stored');
    // At the default window and the usual sizes, the toolbar and its undo label fit: nothing is cut
    // and nothing scrolls sideways.
    const history = page.locator('.edit-tool .toolbar .history');
    await until(async () => /^Undo: /.test(await history.textContent()), 'the toolbar names the step');
    for (const size of [{ width: 1200, height: 800 }, { width: 1024, height: 700 }, { width: 1400, height: 700 }]) {
      await page.setViewportSize(size);
      await settled(page);
      const fits = await page.evaluate(() => {
        const bar = document.querySelector('.edit-tool .toolbar');
        const label = bar.querySelector('.history');
        const b = bar.getBoundingClientRect();
        const l = label.getBoundingClientRect();
        return { bar: bar.scrollWidth <= bar.clientWidth, label: l.right <= b.right + 0.5 && label.scrollWidth <= label.clientWidth + 0.5, page: document.scrollingElement.scrollWidth <= window.innerWidth };
      });
      assert.deepEqual(fits, { bar: true, label: true, page: true }, `at ${size.width}×${size.height}`);
      await page.screenshot({ path: join(screenshotsDir, `edit-toolbar-${size.width}x${size.height}.png`) });
    }
    await page.setViewportSize({ width: 1200, height: 800 });

    // Brighten through the Color popup.
    await page.getByRole('button', { name: 'Color' }).click();
    const brightness = page.getByRole('slider', { name: 'Brightness' });
    await brightness.evaluate((el) => {
      el.value = '0.25';
      el.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await until(async () => (await picture.getAttribute('src')).includes('b=0.25'), 'the preview brightened');
    await page.getByRole('button', { name: 'Done' }).click();
    // Past the pause that makes the slider's change one step of its own: the Undo button names it.
    const undoTitle = () => page.locator('button.undo').getAttribute('title');
    await until(async () => (await undoTitle()).startsWith('Undo: Changed the brightness'), 'the brightening is a step of its own', 5000);

    // Crop by dragging the bottom right handle in.
    const handle = page.locator('.handle.se');
    const box = await handle.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x - 120, box.y - 90, { steps: 6 });
    await page.mouse.up();
    await until(async () => (await ipc(page, 'edit_get', { id: photo.id })).body?.crop !== null, 'the crop was stored', 5000);
    await until(async () => (await page.locator('.edit-tool .sharp').count()) === 1, 'the sharp crop preview drew', 5000);
    const stored = (await ipc(page, 'edit_get', { id: photo.id })).body;
    assert.equal(stored.turn, 1);
    assert.equal(stored.brightness, 0.25);
    assert.ok(stored.crop.w < 1 || stored.crop.h < 1, JSON.stringify(stored.crop));
    await page.screenshot({ path: join(screenshotsDir, 'edit-tool.png') });

    // Its own undo: the crop goes, then the brightening. The main window's Undo button speaks for
    // the tool's history while the tool is open, and names the crop once it is a step of its own.
    await until(async () => /^Undo: /.test(await undoTitle()) && !(await undoTitle()).startsWith('Undo: Changed the brightness'), 'the Undo button names the crop', 5000);
    assert.equal(await page.locator('button.undo').isEnabled(), true);
    await page.locator('.edit-tool .status').click({ position: { x: 2, y: 2 } });
    await page.keyboard.press('Control+z');
    await until(async () => (await ipc(page, 'edit_get', { id: photo.id })).body?.crop === null, 'undo took the crop off', 5000);
    await page.keyboard.press('Control+z');
    await until(async () => (await ipc(page, 'edit_get', { id: photo.id })).body?.brightness === 0, 'undo took the brightening off', 5000);
    await page.keyboard.press('Control+y');
    await until(async () => (await ipc(page, 'edit_get', { id: photo.id })).body?.brightness === 0.25, 'redo put it back', 5000);

    // Save a copy through the Save window, beside the original.
    await page.getByRole('button', { name: 'Save', exact: true }).first().click();
    const dialog = page.getByRole('dialog', { name: 'Save the edited photo' });
    await dialog.waitFor();
    await until(() => dialog.getByRole('checkbox', { name: 'Show it in Browse' }).isEnabled(), 'the folder is known to be in the library');
    await dialog.getByRole('textbox', { name: 'Tag' }).fill('Edited');
    await dialog.getByRole('textbox', { name: 'Tag' }).press('Enter');
    await page.screenshot({ path: join(screenshotsDir, 'edit-save-window.png') });
    await dialog.getByRole('button', { name: 'Save', exact: true }).click();
    await dialog.waitFor({ state: 'detached' });
    const copyName = photo.path.replace(/^.*\//, '').replace(/\.jpg$/, '') + ' (edited).jpg';
    await page.getByText(`Saved ${copyName} beside the original.`).waitFor();
    assert.ok(readdirSync(pictures()).includes(copyName), readdirSync(pictures()).join(', '));
    assert.equal(sha(photo.path), originalHash, 'the original is byte for byte unchanged');
    await until(async () => (await ipc(page, 'count_photos')).body === 8, 'the copy joined the library', 10_000);
    const tagged = await ipc(page, 'list_tagged_ids', { tag: 'Edited' });
    assert.equal(tagged.body.length, 1);

    // A second save never replaces the first.
    await page.getByRole('button', { name: 'Save', exact: true }).first().click();
    await page.getByRole('dialog', { name: 'Save the edited photo' }).getByRole('button', { name: 'Save', exact: true }).click();
    await until(async () => readdirSync(pictures()).includes(copyName.replace(' (edited).jpg', ' (edited) 2.jpg')), 'the next free name');
  });

  it('lays 7 photos out 6 to a page on A4 as 2 pages and prints them', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    await ipc(page, 'clear_picks');
    await ipc(page, 'pick_many', { ids: [1, 2, 3, 4, 5, 6, 7] });
    await page.reload();
    await page.getByRole('tab', { name: 'Send' }).click();
    await page.getByRole('navigation', { name: 'Tools' }).getByRole('button', { name: 'Print' }).click();
    const tool = page.locator('.print-tool');
    await tool.getByText('7 photos shown here.').waitFor();
    await tool.getByLabel('Photos per page').selectOption('6');
    await tool.getByText('2 pages. The first is shown above.').waitFor();
    const preview = tool.getByLabel('Print preview');
    await until(async () => (await preview.locator('img').count()) === 6, 'six photos on the first page');
    await until(
      async () => (await preview.locator('img').evaluateAll((imgs) => imgs.every((i) => i.complete && i.naturalWidth > 0))),
      'the preview pictures loaded',
    );
    const width = await preview.evaluate((el) => el.clientWidth);
    assert.equal(width, 260);
    // At the side pane's default 300 px every choice and the Print button lie inside it.
    const pane = await tool.evaluate((el) => el.parentElement.getBoundingClientRect().toJSON());
    const outside = await tool.locator('label, select, input, button').evaluateAll(
      (els, right) => els.filter((e) => e.getBoundingClientRect().right > right + 0.5).map((e) => e.textContent || e.tagName),
      pane.right,
    );
    assert.deepEqual(outside, [], `cut off at ${pane.width} px`);
    await page.screenshot({ path: join(screenshotsDir, 'print-preview.png') });
    // In a window lower than the choices and the sheet, the pane scrolls and the button stays in
    // sight at its foot, where a click lands on it.
    for (const size of [{ width: 1024, height: 700 }, { width: 1400, height: 700 }]) {
      await page.setViewportSize(size);
      await settled(page);
      const inSight = await tool.getByRole('button', { name: 'Print…' }).evaluate((button) => {
        const r = button.getBoundingClientRect();
        return r.bottom <= window.innerHeight && document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2) === button;
      });
      assert.equal(inSight, true, `Print… in sight at ${size.width}×${size.height}`);
      // So is the page count under the sheet, above the button.
      const countInSight = await tool.locator('.hint').evaluate((hint) => {
        const r = hint.getBoundingClientRect();
        const button = hint.closest('.print-tool').querySelector('button.primary').getBoundingClientRect();
        return r.bottom <= button.top && document.elementFromPoint(r.left + 4, r.top + r.height / 2) === hint;
      });
      assert.equal(countInSight, true, `the page count in sight at ${size.width}×${size.height}`);
      // The check box's words stand beside it, not across the pane.
      const gap = await tool.getByLabel('Print the file name and date').evaluate((box) => {
        const words = [...box.parentElement.childNodes].find((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim());
        const range = document.createRange();
        range.selectNodeContents(words);
        return range.getBoundingClientRect().left - box.getBoundingClientRect().right;
      });
      assert.ok(gap >= 0 && gap <= 12, `"Print the file name and date" starts ${gap} px right of its check box at ${size.width}×${size.height}`);
      await page.screenshot({ path: join(screenshotsDir, `print-tool-${size.width}x${size.height}.png`) });
    }
    await page.setViewportSize({ width: 1200, height: 800 });
    await tool.getByRole('button', { name: 'Print…' }).click();
    const log = join(work, 'data', 'standin-calls.jsonl');
    await until(() => existsSync(log) && readFileSync(log, 'utf8').includes('"print_page"'), 'the window was asked to print');
    await tool.getByRole('button', { name: 'Print…' }).waitFor();
    assert.equal(await page.locator('body > .printout').count(), 0, 'the print copy is gone again');
    // The button, disabled while the system print dialog was up, has focus again once it is over.
    const printButton = tool.getByRole('button', { name: 'Print…' });
    await until(() => printButton.evaluate((b) => !b.disabled), 'Print… usable again');
    await settled(page);
    assert.equal(await printButton.evaluate((b) => document.activeElement === b), true, `focus after printing is on ${await page.evaluate(() => document.activeElement?.outerHTML.slice(0, 60))}`);
    assert.equal(await tool.getByRole('alert').count(), 0);

    // Beside the tool: the picked photos as tiles, each opening large and taken off the picks by its star.
    const tiles = page.getByTestId('working-set').locator('.cell');
    await until(async () => (await tiles.locator('img').count()) === 7, 'the seven picked photos beside the tool');
    await tiles.first().dblclick();
    const viewer = page.getByTestId('viewer');
    await viewer.getByTestId('viewer-photo').waitFor();
    await page.keyboard.press('Escape');
    await viewer.waitFor({ state: 'detached' });
    await tiles.first().getByRole('button', { name: 'Take off Picked' }).click();
    await until(async () => (await tiles.count()) === 6, 'one photo taken off the picks');
    await tool.getByText('6 photos shown here.').waitFor();
  });
});
