// The Collage tool on the real back end: `moxel --headless` on a small library of real JPEG files.
// Photos are put on the page from a template and by dragging from the list, resized and panned,
// the page's background, gap and border are changed in the settings window, and the page is saved
// through the Save window and found in Browse.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { cannotRun, distBuilt, PEOPLES_SIZES, screenshotsDir, settled, skipOrFail, until } from './harness.mjs';
import { endSession, ipc, makePictures, moxelBinary, scanFolders, setExif, startSession, unstartedSession } from './moxel.mjs';

const skip = cannotRun(!distBuilt() ? 'ui/dist is not built' : !moxelBinary ? 'the moxel program is not built' : false);

// The pixel at (x, y) of a picture file, read back with ffmpeg as raw RGB (converted before the
// crop: a JPEG's half-size colour planes cannot be cut to one pixel).
function pixelOf(path, x, y) {
  const raw = execFileSync('ffmpeg', ['-v', 'error', '-i', path, '-vf', `format=rgb24,crop=1:1:${x}:${y}`, '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-'], {
    maxBuffer: 1 << 20,
  });
  return [raw[0], raw[1], raw[2]];
}

/** The Collage tool, opened from a fresh page as the user opens it. */
async function openCollageTool(page) {
  await page.reload();
  await page.getByRole('tab', { name: 'Create' }).click();
  await page.getByRole('navigation', { name: 'Tools' }).getByRole('button', { name: 'Collage' }).click();
}

/** Saves the page as a JPEG into `work`/Out through the Save window, the folder chosen by Browse; answers the folder. */
async function saveAsJpeg(page, work) {
  const out = join(work, 'Out');
  mkdirSync(out, { recursive: true });
  await page.locator('.collage-tool .toolbar').getByRole('button', { name: 'Save', exact: true }).click();
  const dialog = page.getByRole('dialog', { name: 'Save the collage' });
  await dialog.getByRole('radio', { name: 'JPEG' }).check();
  writeFileSync(join(work, 'data', 'standin-chooser.txt'), `${out}\n`);
  await dialog.getByRole('button', { name: 'Browse' }).click();
  await dialog.locator('.folder').getByText(out, { exact: true }).waitFor();
  await dialog.getByRole('button', { name: 'Save', exact: true }).click();
  await dialog.waitFor({ state: 'detached', timeout: 60_000 });
  return out;
}

describe('collages', { skip }, () => {
  let { work, moxel, url, notReady, browser, page } = unstartedSession();
  const pictures = () => join(work, 'Pictures');

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'moxel-collage-'));
    makePictures(pictures(), 5, { size: '640x480' }).forEach((path, i) => setExif(path, { DateTimeOriginal: `2024:07:0${1 + i} 10:00:00` }));
    ({ moxel, url, notReady, browser } = await startSession(join(work, 'data'), { env: { MOXEL_STANDINS: 'all' } }));
    mkdirSync(screenshotsDir, { recursive: true });
    if (!url) return;
    page = await browser.context.newPage();
    await page.setViewportSize({ width: 1400, height: 900 });
    await page.goto(url);
    await scanFolders(page, [pictures()], 5);
    const picked = await ipc(page, 'pick_many', { ids: [1, 2, 3, 4, 5] });
    assert.equal(picked.status, 200, JSON.stringify(picked.body));
  });

  after(() => endSession({ page, browser, moxel, work }));

  it('fills a page from a template and by hand, styles it and saves it into the library', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    await openCollageTool(page);
    const sheet = page.getByRole('application', { name: 'The collage page' });
    await sheet.waitFor();
    await until(async () => (await page.locator('.collage-tool .tile').count()) === 5, 'the list holds the five photos', 20_000);

    // An A4 page, then a template from the settings window: two side by side, from the first two
    // photos of the list.
    await page.getByRole('button', { name: 'Settings', exact: true }).click();
    const settings = page.getByRole('dialog', { name: 'Collage settings' });
    await settings.getByRole('combobox', { name: 'Paper' }).selectOption('a4');
    await settings.getByRole('button', { name: 'A template' }).click();
    await settings.getByRole('button', { name: 'Two side by side' }).click();
    await settings.waitFor({ state: 'detached' });
    await page.getByText('Moxel used the first 2 photos.').waitFor();
    assert.equal(await page.locator('.collage-tool .frame').count(), 2);

    // Drag a third photo from the list into the page; it lands centred where it is dropped.
    const pageBox = await sheet.boundingBox();
    await page.locator('.collage-tool .tile').nth(2).dragTo(sheet, { targetPosition: { x: pageBox.width * 0.5, y: pageBox.height * 0.5 } });
    await until(async () => (await page.locator('.collage-tool .frame').count()) === 3, 'the dropped photo got a frame');
    await page.getByText('Selected photo').waitFor();

    // Resize it by its lower right handle, then pan the photo inside it in crop mode.
    const before = await page.locator('.collage-tool .frame').nth(2).boundingBox();
    const handle = await page.locator('.collage-tool .handle.h-se').boundingBox();
    await page.mouse.move(handle.x + 5, handle.y + 5);
    await page.mouse.down();
    await page.mouse.move(handle.x + 45, handle.y + 5, { steps: 5 });
    await page.mouse.up({ modifiers: [] });
    const resized = await page.locator('.collage-tool .frame').nth(2).boundingBox();
    assert.ok(resized.width > before.width + 20, `${before.width} → ${resized.width}`);

    const frame = page.locator('.collage-tool .frame').nth(2);
    const box = await frame.boundingBox();
    await page.mouse.dblclick(box.x + box.width / 2, box.y + box.height / 2);
    await page.getByText('Drag to move the photo, scroll to zoom, Esc to finish').waitFor();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.wheel(0, -300);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width / 2 + 30, box.y + box.height / 2, { steps: 4 });
    await page.mouse.up();
    await page.keyboard.press('Escape');
    await until(async () => {
      const stored = JSON.parse((await ipc(page, 'get_collage')).body ?? '{}');
      const third = stored.frames?.[2];
      return third && third.zoom > 1 && third.fx < 0.5;
    }, 'the zoom and pan were kept in the stored document', 5000);

    // Background, gap and border in the settings window.
    await page.getByRole('button', { name: 'Settings', exact: true }).click();
    // The colours popup inside the settings window hears its own Escape, which goes no further.
    const colours = page.getByRole('dialog', { name: 'Background colours' });
    await settings.getByRole('button', { name: /^Background: / }).click();
    await colours.waitFor();
    await page.keyboard.press('Escape');
    await colours.waitFor({ state: 'detached' });
    assert.ok(await settings.isVisible(), 'Escape in the colours popup left the settings window up');
    await settings.getByRole('button', { name: /^Background: / }).click();
    await page.getByRole('button', { name: 'Background: Navy' }).click();
    await settings.getByRole('spinbutton', { name: /^Gap/ }).fill('10');
    await settings.getByRole('spinbutton', { name: /^Gap/ }).press('Tab');
    await settings.getByRole('spinbutton', { name: /^Border/ }).fill('3');
    await settings.getByRole('spinbutton', { name: /^Border/ }).press('Tab');
    await page.screenshot({ path: join(screenshotsDir, 'collage-settings.png') });
    await settings.getByRole('button', { name: 'Done' }).click();
    await until(async () => {
      const stored = JSON.parse((await ipc(page, 'get_collage')).body ?? '{}');
      return stored.background === '#173f99' && stored.gap === 10 && stored.border === 3;
    }, 'the settings were kept', 5000);

    // Cancel puts back what the settings were when the window opened.
    await page.getByRole('button', { name: 'Settings', exact: true }).click();
    await settings.getByRole('checkbox', { name: 'Landscape' }).check();
    await page.getByText('A4 · landscape').waitFor();
    await settings.getByRole('button', { name: 'Cancel' }).click();
    await page.getByText('A4 · portrait').waitFor();

    // Clear, then the main window's Undo brings every frame back (the tool's history is its scope).
    await page.locator('.collage-tool .toolbar').getByRole('button', { name: 'Clear' }).click();
    await until(async () => (await page.locator('.collage-tool .frame').count()) === 0, 'the page was cleared');
    await page.locator('.collage-tool .status').click({ position: { x: 2, y: 2 } });
    await page.keyboard.press('Control+z');
    await until(async () => (await page.locator('.collage-tool .frame').count()) === 3, 'undo put the three frames back', 5000);
    assert.equal((await ipc(page, 'pick_ids')).body.length, 5, "the library's picks were left alone");
    await settled(page);
    await page.screenshot({ path: join(screenshotsDir, 'collage-tool.png') });

    // Save through the Save window into the library folder, as PNG, and go to it in Browse.
    await page.locator('.collage-tool .toolbar').getByRole('button', { name: 'Save', exact: true }).click();
    const dialog = page.getByRole('dialog', { name: 'Save the collage' });
    await dialog.waitFor();
    await dialog.getByRole('radio', { name: 'PNG' }).check();
    writeFileSync(join(work, 'data', 'standin-chooser.txt'), `${pictures()}\n`);
    await dialog.getByRole('button', { name: 'Browse' }).click();
    await dialog.locator('.folder').getByText(pictures(), { exact: true }).waitFor();
    await until(() => dialog.getByRole('checkbox', { name: 'Show it in Browse' }).isEnabled(), 'the folder is known to be in the library');
    await dialog.getByRole('checkbox', { name: 'Show it in Browse' }).check();
    await page.screenshot({ path: join(screenshotsDir, 'collage-save-window.png') });
    await dialog.getByRole('button', { name: 'Save', exact: true }).click();
    await dialog.waitFor({ state: 'detached', timeout: 60_000 });

    const saved = readdirSync(pictures()).filter((name) => name.startsWith('collage_') && name.endsWith('.png'));
    assert.equal(saved.length, 1, readdirSync(pictures()).join(', '));
    const savedPath = join(pictures(), saved[0]);
    await until(async () => (await ipc(page, 'count_photos')).body === 6, 'the collage joined the library', 10_000);
    // A4 at 300 dpi, with the navy background in its top left corner.
    const probe = execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'stream=width,height', '-of', 'csv=p=0', savedPath]).toString().trim();
    assert.equal(probe, '2480,3508');
    assert.deepEqual(pixelOf(savedPath, 2, 2), [0x17, 0x3f, 0x99]);
    await page.getByRole('button', { name: savedPath, exact: true }).waitFor();
    await page.screenshot({ path: join(screenshotsDir, 'collage-in-browse.png') });
  });

  it('shows the page colour where a photo is transparent, as the saved picture does', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    // A WebP with a transparent background and an opaque red square in its middle.
    const clear = join(work, 'Clear');
    mkdirSync(clear, { recursive: true });
    const webp = join(clear, 'square.webp');
    execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'color=red:s=100x100,format=rgba,pad=400:300:150:100:color=black@0', '-frames:v', '1', '-c:v', 'libwebp', '-lossless', '1', '-pix_fmt', 'bgra', webp]);
    const known = (await ipc(page, 'count_photos')).body;
    await scanFolders(page, [clear], known + 1);
    const rows = (await ipc(page, 'list_photos', { offset: 0, limit: 100, order: 'newest' })).body;
    const id = rows.find((r) => r.path.endsWith('square.webp')).id;
    // A light-blue page with one framed photo, its border white (the colour under the picture on
    // screen when the frame was drawn filled with it).
    const doc = { v: 1, paper: 'a4', units: 'cm', background: '#bbd2fb', gap: 4, corner: 0, border: 3, borderColour: '#ffffff', shadow: false, frames: [{ id: 'f0', photo: id, x: 0.1, y: 0.1, w: 0.8, h: 0.5, fx: 0.5, fy: 0.5, zoom: 1 }] };
    assert.equal((await ipc(page, 'set_collage', { doc: JSON.stringify(doc) })).status, 200);
    const blue = [0xbb, 0xd2, 0xfb];
    const red = [255, 0, 0];
    const near = (got, want, what) => assert.ok(got.every((c, i) => Math.abs(c - want[i]) <= 8), `${what}: ${got} against ${want}`);
    // Two spots of the frame, as fractions of it: a transparent corner and the red middle.
    const spots = [
      { at: [0.2, 0.2], want: blue, what: 'a transparent part' },
      { at: [0.5, 0.5], want: red, what: 'the opaque square' },
    ];

    for (const [width, height] of [[1024, 700], [1400, 700]]) {
      await page.setViewportSize({ width, height });
      await openCollageTool(page);
      const frame = page.locator('.collage-tool .frame');
      await frame.locator('img').waitFor();
      await until(() => frame.locator('img').evaluate((img) => img.complete && img.naturalWidth > 0), 'the framed photo loaded');
      await settled(page);
      const shot = join(screenshotsDir, `collage-transparent-${width}.png`);
      await page.screenshot({ path: shot });
      const box = await frame.boundingBox();
      for (const spot of spots)
        near(pixelOf(shot, Math.round(box.x + box.width * spot.at[0]), Math.round(box.y + box.height * spot.at[1])), spot.want, `on screen at ${width}: ${spot.what}`);
    }

    const out = await saveAsJpeg(page, work);
    const [name] = readdirSync(out).filter((n) => n.endsWith('.jpg'));
    assert.ok(name, readdirSync(out).join(', '));
    const saved = join(out, name);
    const [w, h] = execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'stream=width,height', '-of', 'csv=p=0', saved]).toString().trim().split(',').map(Number);
    for (const spot of spots)
      near(pixelOf(saved, Math.round(w * (0.1 + 0.8 * spot.at[0])), Math.round(h * (0.1 + 0.5 * spot.at[1]))), spot.want, `in the saved file: ${spot.what}`);
  });
});

// Files the decoders cannot read (marked ⚠ in Browse) are picked with good ones: the tool leaves
// them out as it leaves out videos, says so in one sentence, and the page saves.
describe('a collage from picks that cannot all be read', { skip }, () => {
  let { work, moxel, url, notReady, browser, page } = unstartedSession();
  const pictures = () => join(work, 'Pictures');

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'moxel-collage-damaged-'));
    makePictures(pictures(), 2, { size: '640x480', prefix: 'good' });
    // A JPEG's first bytes and nothing a decoder can use; two unlike files, so neither is the other's copy.
    ['broken-a.jpg', 'broken-b.jpg'].forEach((name, i) =>
      writeFileSync(join(pictures(), name), Buffer.concat([Buffer.from([0xff, 0xd8, 0xff, 0xe0]), Buffer.alloc(600 + i, 7 + i)])),
    );
    ({ moxel, url, notReady, browser } = await startSession(join(work, 'data'), { env: { MOXEL_STANDINS: 'all' } }));
    if (!url) return;
    page = await browser.context.newPage();
    await page.goto(url);
    await scanFolders(page, [pictures()], 4);
    // Picked damaged ones first: a template takes the list's first photos.
    const rows = (await ipc(page, 'list_photos', { offset: 0, limit: 10 })).body;
    const order = [...rows.filter((r) => r.path.includes('broken')), ...rows.filter((r) => !r.path.includes('broken'))];
    const picked = await ipc(page, 'pick_many', { ids: order.map((r) => r.id) });
    assert.equal(picked.status, 200, JSON.stringify(picked.body));
  });

  after(() => endSession({ page, browser, moxel, work }));

  it('leaves the unreadable files out of the list and the page, says how many, and saves', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    await openCollageTool(page);
    await page.getByText("2 files can't be read and were left out.").waitFor();
    assert.equal(await page.locator('.collage-tool .tile').count(), 2, 'the list holds the readable photos');
    assert.equal((await page.locator('.collage-tool .list .count').textContent()).trim(), '2 photos · 0 on the page');

    await page.getByRole('button', { name: 'Settings', exact: true }).click();
    const settings = page.getByRole('dialog', { name: 'Collage settings' });
    await settings.getByRole('button', { name: 'A template' }).click();
    await settings.getByRole('button', { name: 'Two side by side' }).click();
    await settings.waitFor({ state: 'detached' });
    await until(async () => (await page.locator('.collage-tool .frame img').count()) === 2, 'the template framed the two readable photos');
    await page.locator('.collage-tool .frame img').nth(1).waitFor();
    for (const size of PEOPLES_SIZES) {
      await page.setViewportSize(size);
      await settled(page);
      await page.screenshot({ path: join(screenshotsDir, `collage-unreadable-${size.width}x${size.height}.png`) });
    }

    const out = await saveAsJpeg(page, work);
    assert.equal(readdirSync(out).filter((n) => n.endsWith('.jpg')).length, 1, readdirSync(out).join(', '));
  });
});
