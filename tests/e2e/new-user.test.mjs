// What misled a new user on the real back end, each mended: the grid never draws the browser's
// broken-image icon (a damaged file, a video whose poster is not made yet) and shows a lossy WebP's
// transparent parts as white; the Import tool keeps a tag typed without Enter and forgets the last
// outcome for the next source; and the words are this system's (Trash, no feature announced as
// coming).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, utimesSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { cannotRun, distBuilt, screenshotsDir, shotAtPeoplesSizes, skipOrFail, tooltipsRepeatingText, until } from './harness.mjs';
import { endSession, ffmpeg, ipc, makePictures, moxelBinary, scanFolders, startSession } from './moxel.mjs';

const skip = cannotRun(!distBuilt() ? 'ui/dist is not built' : !moxelBinary ? 'the moxel program is not built' : false);

describe('a new user is not misled', { skip }, () => {
  let work;
  let library;
  let card;
  let session = {};

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'moxel-new-user-'));
    library = join(work, 'Pictures');
    makePictures(library, 3, { prefix: 'good', size: '160x120' });
    // Opaque blue on the left, transparent on the right with red hidden under it.
    ffmpeg(['-f', 'lavfi', '-i', "color=c=red:s=128x96,format=rgba,geq=r='if(lt(X,64),0,255)':g='0':b='if(lt(X,64),255,0)':a='if(lt(X,64),255,0)'",
      '-frames:v', '1', '-c:v', 'libwebp', '-lossless', '0', '-q:v', '60', join(library, 'sticker.webp')]);
    writeFileSync(join(library, 'damaged.jpg'), Buffer.concat([Buffer.from([0xff, 0xd8, 0xff, 0xe0]), Buffer.alloc(600, 7)]));
    ffmpeg(['-f', 'lavfi', '-i', 'testsrc=size=160x120:rate=10', '-t', '1', '-pix_fmt', 'yuv420p', join(library, 'clip.mp4')]);
    // Dated by their files a minute apart, the damaged photo between two good ones.
    ['good-00.jpg', 'good-01.jpg', 'damaged.jpg', 'good-02.jpg', 'sticker.webp', 'clip.mp4'].forEach((name, i) => utimesSync(join(library, name), 1_700_000_000 + i * 60, 1_700_000_000 + i * 60));
    card = join(work, 'card');
    makePictures(card, 2, { prefix: 'card', size: '160x120', first: 30 });
    const data = join(work, 'data');
    mkdirSync(data, { recursive: true });
    session = await startSession(data, { env: { DISPLAY: '', WAYLAND_DISPLAY: '' } });
    if (!session.url) return;
    const page = await session.browser.context.newPage();
    await page.goto(session.url);
    await scanFolders(page, [library], 6);
    await page.close();
  });

  after(() => endSession({ ...session, work }));

  // Each test works in a page of its own, closed however the test ends; without a program to talk
  // to the test cannot run.
  async function withPage(t, use) {
    if (!session.url) return skipOrFail(t, `the program gave no ready line: ${session.notReady}`);
    const page = await session.browser.context.newPage();
    try {
      await use(page);
    } finally {
      await page.close();
    }
  }

  // The program opened at a laptop's size, with the library's rows in the grid's order.
  async function openLibrary(page) {
    await page.setViewportSize({ width: 1024, height: 700 });
    await page.goto(session.url);
    return (await ipc(page, 'list_photos', { offset: 0, limit: 10, order: 'newest' })).body;
  }

  it('never draws a broken picture in the grid, and shows transparent parts as white', (t) => withPage(t, async (page) => {
    // The browser marks a failed picture broken before the page hears of it, and may draw it so
    // in between: each grid picture that fails (the damaged file, the poster not made yet) is
    // looked at when the failure reaches the page, before the grid's own handler has run.
    await page.addInitScript(() => {
      window.__brokenDrawn = [];
      window.addEventListener('error', (event) => {
        const img = event.target;
        if (!(img instanceof HTMLImageElement) || !img.closest('button.face')) return;
        if (getComputedStyle(img).visibility !== 'hidden') window.__brokenDrawn.push(img.getAttribute('src'));
      }, true);
    });
    // The video's poster is held back at first, as if it were not made yet (the page that
    // scanned may have made it already).
    let heldBack = 0;
    await page.route(/\/moxel\/poster\//, (route) => (heldBack++ === 0 ? route.fulfill({ status: 404, body: '' }) : route.continue()));
    await page.goto(session.url);
    await page.locator('button.face[data-position="5"]').waitFor();
    const drawnBroken = () => page.evaluate(() => window.__brokenDrawn);
    // Until the damaged file shows the grid's own mark, no cell may show the browser's broken icon.
    const broken = () =>
      page.evaluate(() =>
        [...document.querySelectorAll('button.face img')].filter(
          (img) => img.complete && img.naturalWidth === 0 && getComputedStyle(img).visibility !== 'hidden',
        ).length,
      );
    await until(async () => {
      assert.equal(await broken(), 0, 'a broken picture is drawn');
      return (await page.locator('button.face .placeholder.warn').count()) === 1;
    }, 'the damaged file shows ⚠', 30_000);
    assert.equal(await broken(), 0);
    // Once the page has made the poster, the cell shows it, without a reload.
    const poster = page.locator('button.face[aria-label$="clip.mp4"] img');
    await until(
      () => poster.evaluate((img) => img.complete && img.naturalWidth > 0 && getComputedStyle(img).visibility !== 'hidden').catch(() => false),
      'the video cell shows its poster',
      // A poster whose making timed out is made again after a minute.
      150_000,
    );
    assert.ok(heldBack >= 2, 'the poster was asked for again');
    assert.deepEqual(await drawnBroken(), [], 'a failed grid picture was drawn');
    mkdirSync(screenshotsDir, { recursive: true });
    await page.screenshot({ path: join(screenshotsDir, 'new-user-grid.png') });
    assert.deepEqual(await tooltipsRepeatingText(page), [], 'no tooltip only repeats what its element says');

    const rows = (await ipc(page, 'list_photos', { offset: 0, limit: 10, order: 'newest' })).body;
    const sticker = rows.find((r) => r.path.endsWith('sticker.webp'));
    assert.ok(sticker, JSON.stringify(rows.map((r) => r.path)));
    const [left, right] = await page.evaluate(async (id) => {
      const img = new Image();
      img.src = `/moxel/grid/${id}`;
      await img.decode();
      const canvas = document.createElement('canvas');
      canvas.width = img.naturalWidth;
      canvas.height = img.naturalHeight;
      const g = canvas.getContext('2d');
      g.drawImage(img, 0, 0);
      const at = (x) => [...g.getImageData(x, Math.floor(img.naturalHeight / 2), 1, 1).data.slice(0, 3)];
      return [at(Math.floor(img.naturalWidth / 4)), at(Math.floor((3 * img.naturalWidth) / 4))];
    }, sticker.id);
    assert.ok(left[2] > 180 && left[0] < 70, `the opaque half stays blue: ${left}`);
    assert.ok(right.every((c) => c >= 240), `the transparent half is white: ${right}`);
  }));

  it('clears the picture when the viewer steps onto a photo that cannot be opened', (t) => withPage(t, async (page) => {
    const rows = await openLibrary(page);
    const damaged = rows.findIndex((r) => r.path.endsWith('damaged.jpg'));
    // The good photo next to it: the viewer opens there and steps onto the damaged one.
    const from = [damaged - 1, damaged + 1].find((i) => rows[i]?.kind === 'photo');
    assert.ok(from !== undefined, JSON.stringify(rows.map((r) => r.path)));
    await page.locator(`button.face[data-position="${from}"]`).dblclick();
    const viewer = page.getByTestId('viewer');
    await viewer.locator(`img[data-testid="viewer-photo"][data-id="${rows[from].id}"]`).waitFor();
    await page.waitForFunction(() => {
      const img = document.querySelector('img[data-testid="viewer-photo"]');
      return img && img.complete && img.naturalWidth > 0;
    });
    await page.keyboard.press(from < damaged ? 'ArrowRight' : 'ArrowLeft');
    await viewer.getByRole('alert').getByText("This photo couldn't be opened. It may be damaged.").waitFor();
    await until(async () => (await viewer.getByTestId('viewer-counter').textContent()) === `${damaged + 1} / ${rows.length}`, 'the counter on the damaged photo');
    // No picture of another item stays under the message, the caption and Pick of the damaged one.
    assert.equal(await viewer.locator('img[data-testid="viewer-photo"]').count(), 0, 'the good photo stays on screen');
    await shotAtPeoplesSizes(page, 'new-user-viewer-damaged');
    assert.deepEqual(await tooltipsRepeatingText(page), [], 'no tooltip only repeats what its element says');
    // Back on the good photo, it shows again.
    await page.keyboard.press(from < damaged ? 'ArrowLeft' : 'ArrowRight');
    await viewer.locator(`img[data-testid="viewer-photo"][data-id="${rows[from].id}"]`).waitFor();
    assert.equal(await viewer.getByRole('alert').count(), 0);
    await page.keyboard.press('Escape');
  }));

  it('shows the damaged-file mark in the slideshow strip and preview and beside the tools, never a broken picture', (t) => withPage(t, async (page) => {
    const rows = await openLibrary(page);
    const good = rows.find((r) => r.path.endsWith('good-00.jpg'));
    const damaged = rows.find((r) => r.path.endsWith('damaged.jpg'));
    const made = await ipc(page, 'create_slideshow', { name: 'Mixed', kind: 'fixed', ids: [good.id, damaged.id], setId: null });
    assert.equal(made.status, 200, JSON.stringify(made.body));
    await page.getByRole('tab', { name: 'Create' }).click();
    await page.getByRole('navigation', { name: 'Tools' }).getByRole('button', { name: 'Slideshow' }).click();
    await page.getByRole('combobox', { name: 'Slideshow' }).selectOption({ label: 'Mixed' });
    const strip = page.getByRole('group', { name: 'The photos in the order they play' });
    const tile = strip.getByRole('button', { name: 'Photo 2: damaged.jpg' });
    await tile.click();
    await until(async () => (await tile.getByTestId('damaged-mark').count()) === 1, 'the strip marks the damaged file');
    await until(async () => (await page.locator('.stage').getByTestId('damaged-mark').count()) === 1, 'the preview marks the damaged file');
    const broken = () => page.evaluate(() => [...document.images].filter((img) => img.complete && img.naturalWidth === 0 && getComputedStyle(img).visibility !== 'hidden').map((img) => img.src));
    assert.deepEqual(await broken(), []);
    // The good photo shows its picture in both.
    await strip.getByRole('button', { name: 'Photo 1: good-00.jpg' }).click();
    await page.waitForFunction(() => {
      const img = document.querySelector('[data-testid="preview"]');
      return img && img.complete && img.naturalWidth > 0 && getComputedStyle(img).visibility !== 'hidden';
    });
    await tile.click();
    await shotAtPeoplesSizes(page, 'new-user-slideshow-damaged');
    assert.deepEqual(await tooltipsRepeatingText(page), [], 'no tooltip only repeats what its element says');
    assert.deepEqual(await broken(), []);
    await ipc(page, 'delete_slideshow', { id: made.body.id });

    // The pictures beside the Export tool show the same mark.
    await page.getByRole('tab', { name: 'Import/Export' }).click();
    await page.getByRole('navigation', { name: 'Tools' }).getByRole('button', { name: 'Export' }).click();
    // The tool list's entries carry no tooltip that only repeats them, to stand over the next one.
    const repeats = await page.getByRole('navigation', { name: 'Tools' }).getByRole('button').evaluateAll((list) => list.filter((b) => b.title && b.title === b.textContent.trim()).map((b) => b.title));
    assert.deepEqual(repeats, []);
    await page.getByTestId('working-on').getByRole('button', { name: /^Filtered/ }).click();
    const tiles = page.getByTestId('working-set');
    const damagedTile = tiles.locator(`button.tile[aria-label="${damaged.path}"]`);
    await until(async () => (await damagedTile.getByTestId('damaged-mark').count()) === 1, 'the working set marks the damaged file');
    assert.deepEqual(await broken(), []);
    await shotAtPeoplesSizes(page, 'new-user-working-set-damaged');
    assert.deepEqual(await tooltipsRepeatingText(page), [], 'no tooltip only repeats what its element says');
    // The tab opens on the tool chosen last: back to Import, where a new user starts.
    await page.getByRole('navigation', { name: 'Tools' }).getByRole('button', { name: 'Import' }).click();
  }));

  it('tags an import with a tag typed but not confirmed, and starts the next source without the last outcome', (t) => withPage(t, async (page) => {
    await page.goto(session.url);
    await page.getByRole('tab', { name: 'Import/Export' }).click();
    await page.getByLabel('Where to import from').selectOption({ label: 'A folder…' });
    await page.getByLabel('Folder:').fill(card);
    await page.getByRole('button', { name: 'Open' }).click();
    const dialog = page.getByRole('dialog', { name: 'Import photos' });
    await dialog.getByText('Ready').waitFor();
    await dialog.getByLabel('Tag:').fill('Card');
    await page.screenshot({ path: join(screenshotsDir, 'new-user-import-tag.png') });
    assert.deepEqual(await tooltipsRepeatingText(page), [], 'no tooltip only repeats what its element says');
    await dialog.getByRole('button', { name: 'Import', exact: true }).click();
    await dialog.getByText('Imported 2 items').waitFor();
    await until(async () => {
      const tags = (await ipc(page, 'user_tags')).body;
      return Array.isArray(tags) && tags.some((x) => x.name === 'Card' && x.count === 2);
    }, 'the two kept photos carry the tag', 30_000);
    await dialog.getByRole('button', { name: 'Done' }).click();
    await until(async () => (await ipc(page, 'import_sources')).body.length === 0, 'the source is closed');

    // The next source, a zip extracted into the Inbox, does not start with "Imported 2 items".
    const zip = join(work, 'more.zip');
    const pics = makePictures(join(work, 'zipped'), 2, { prefix: 'zip', size: '160x120', first: 40 });
    assert.equal(spawnSync('zip', ['-j', '-q', zip, ...pics]).status, 0);
    await page.getByLabel('Where to import from').selectOption({ label: 'A zip file…' });
    await page.getByLabel('Zip file:').fill(zip);
    await page.getByRole('button', { name: 'Open' }).click();
    const zipDialog = page.getByRole('dialog', { name: 'Import zip' });
    await zipDialog.getByRole('button', { name: 'Extract' }).click();
    await until(async () => {
      const s = (await ipc(page, 'import_sources')).body;
      return s.length === 1 && !s[0].extracting && !s[0].scanning;
    }, 'the zip is extracted and read', 30_000);
    await zipDialog.getByText('Ready').waitFor();
    assert.equal(await zipDialog.getByText(/^Imported /).count(), 0, 'the last import\'s outcome is gone');
    await page.screenshot({ path: join(screenshotsDir, 'new-user-zip-source.png') });
    assert.deepEqual(await tooltipsRepeatingText(page), [], 'no tooltip only repeats what its element says');
    await zipDialog.getByRole('button', { name: 'Cancel' }).click();
    await until(async () => (await ipc(page, 'import_sources')).body.length === 0, 'the Inbox source is discarded');
  }));

  it('speaks of the Trash and announces no feature as coming', (t) => withPage(t, async (page) => {
    await page.goto(session.url);
    await page.getByRole('tab', { name: 'Settings' }).click();
    await page.getByRole('navigation', { name: 'Settings pages' }).getByRole('button', { name: 'Browsing' }).click();
    await page.getByRole('heading', { name: 'Browsing' }).waitFor();
    const boxes = await page.locator('.settings-page label:has(input[type="checkbox"])').allTextContents();
    assert.deepEqual(boxes.map((b) => b.trim()), ['Email', 'Print', 'Tag…', 'Share', 'Collage', 'Slideshow', 'Edit', 'Hide']);
    assert.equal(await page.getByText(/\bsoon\b/).count(), 0);
    await page.screenshot({ path: join(screenshotsDir, 'new-user-settings-browsing.png') });
    assert.deepEqual(await tooltipsRepeatingText(page), [], 'no tooltip only repeats what its element says');
    const text = await page.evaluate(async () => {
      const sources = [...document.scripts].map((s) => s.src).filter(Boolean);
      const bodies = await Promise.all(sources.map((src) => fetch(src).then((r) => r.text())));
      return bodies.join('\n');
    });
    assert.equal(/Recycle Bin/.test(text), false, 'the front end never says Recycle Bin');
  }));

  // Without its models the program downloads them at start-up; a test's run must ask no public
  // host for them, and says why they are not there.
  it('says why the models are missing, having asked no outside host for them', (t) => withPage(t, async (page) => {
    await page.goto(session.url);
    for (const status of ['analysis_status', 'people_status']) {
      let s = null;
      await until(async () => (s = (await ipc(page, status)).body).models === 'error', `${status} ends its download`, 30_000);
      // The closed loopback port refuses at once; an outside host would be unknown or time out here.
      assert.equal(s.error, 'download failed: the server refused the connection', `${status}: ${s.error}`);
    }
    // The log names the host that refused: the test table's, none outside.
    const http = session.moxel.stderr.join('').split('\n').filter((line) => line.includes('[http]'));
    assert.ok(http.length > 0 && http.every((line) => /127\.0\.0\.1 port 1\b/.test(line)), http.join('\n'));
  }));
});
