// The Photomosaic tool on the real back end: `moxel --headless` on a library of a few hundred small
// real JPEG files. The photo chosen in Browse is rebuilt out of the library's photos: the tiles are
// prepared, a quick draft is shown, the full picture is built with its job window, the zoomable
// view loads its tiles from the mosaic route, and the picture is saved through the Save window.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, utimesSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { allowPageErrors, cannotRun, distBuilt, screenshotsDir, settled, shotAtPeoplesSizes, skipOrFail, until } from './harness.mjs';
import { endSession, ffmpegStills, ipc, makePictures, moxelBinary, scanFolders, selectCell, startSession, unstartedSession } from './moxel.mjs';
import { checkSaveWindow, makeHome } from './save-window.mjs';

const skip = cannotRun(!distBuilt() ? 'ui/dist is not built' : !moxelBinary ? 'the moxel program is not built' : false);
const PHOTOS = 240;
const BASE = 1_700_000_000;

// A colour of its own for every tile photo: hues around the wheel at three levels of lightness.
function tileColour(i) {
  const h = (i * 137.5) % 360;
  const l = [0.3, 0.5, 0.72][i % 3];
  const c = (1 - Math.abs(2 * l - 1)) * 0.9;
  const x = c * (1 - Math.abs(((h / 60) % 2) - 1));
  const [r, g, b] = h < 60 ? [c, x, 0] : h < 120 ? [x, c, 0] : h < 180 ? [0, c, x] : h < 240 ? [0, x, c] : h < 300 ? [x, 0, c] : [c, 0, x];
  const m = l - c / 2;
  return [r, g, b].map((v) => Math.round((v + m) * 255).toString(16).padStart(2, '0')).join('');
}

// Small real JPEG photos, each of its own colour, and one larger test picture to rebuild,
// the newest, so that Browse shows it first.
function makeLibrary(folder) {
  mkdirSync(folder, { recursive: true });
  // Each a different frame of the test pattern under a colour wash, so no two look alike.
  const tiles = Array.from({ length: PHOTOS - 1 }, (_, i) => ({
    frame: i,
    filter: `drawbox=x=0:y=0:w=iw:h=ih:color=0x${tileColour(i)}@0.75:t=fill`,
    out: join(folder, `tile-${String(i).padStart(3, '0')}.jpg`),
  }));
  ffmpegStills('testsrc=size=96x72', tiles);
  tiles.forEach(({ out }, i) => utimesSync(out, BASE + i * 86400, BASE + i * 86400));
  const [target] = makePictures(folder, 1, { prefix: 'target', size: '640x480', first: 3 });
  utimesSync(target, BASE + PHOTOS * 86400, BASE + PHOTOS * 86400);
}

describe('photomosaic', { skip }, () => {
  let { work, moxel, url, notReady, browser, page } = unstartedSession();
  let home;

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'moxel-mosaic-'));
    // Mtimes a day apart, so that no two photos form a burst.
    makeLibrary(join(work, 'Pictures'));
    mkdirSync(join(work, 'Out'));
    const made = makeHome(work);
    home = made.home;
    ({ moxel, url, notReady, browser } = await startSession(join(work, 'data'), { env: made.env }));
    mkdirSync(screenshotsDir, { recursive: true });
    if (!url) return;
    page = await browser.context.newPage();
    await page.goto(url);
    const status = await ipc(page, 'mosaic_status');
    assert.deepEqual(status.body, { phase: 'idle', done: 0, total: 0 });
    await scanFolders(page, [join(work, 'Pictures')], PHOTOS, 60_000);
  });

  after(() => endSession({ page, browser, moxel, work }));

  it('prepares, drafts, builds, zooms into and saves a mosaic of the chosen photo', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    await page.reload();
    // The photo to rebuild is the one chosen in Browse: the tool is ready once Browse holds it.
    await selectCell(page, 0, 'target-00.jpg');
    await page.getByRole('tab', { name: 'Create' }).click();
    await page.getByRole('navigation', { name: 'Tools' }).getByRole('button', { name: 'Photomosaic' }).click();
    const stage = page.getByTestId('mosaic-stage');
    await stage.getByText('Press Quick draft to see a draft.').waitFor();

    // A4 with 10 mm tiles: 21 × 29 cells from the library's photos.
    await page.getByRole('combobox', { name: 'Size' }).selectOption('a4');
    await page.getByRole('spinbutton', { name: 'Size (mm)' }).fill('10');
    await page.getByRole('spinbutton', { name: 'Size (mm)' }).press('Tab');
    await page.getByRole('button', { name: 'Quick draft' }).click();
    const draft = stage.getByRole('img', { name: 'A quick draft of the mosaic' });
    await draft.waitFor({ timeout: 60_000 });
    await until(async () => (await draft.evaluate((img) => img.complete && img.naturalWidth)) > 0, 'the draft drew');
    const status = () => page.getByTestId('mosaic-status').textContent().catch(() => '');
    const expected = `609 tiles from ${PHOTOS} photos. Some photos will repeat.`;
    await until(async () => (await status()).includes(expected), async () => `the draft's status "${expected}": it shows "${(await status()).trim()}"`);
    assert.match(await page.getByTestId('mosaic-summary').textContent(), /^Quick draft · 609 tiles \(21 × 29\)$/);
    await page.screenshot({ path: join(screenshotsDir, 'mosaic-draft.png') });

    // The full build shows its job window, then the zoomable view.
    await page.getByRole('button', { name: 'Final' }).click();
    await page.getByRole('dialog', { name: 'Building the picture' }).waitFor({ timeout: 10_000 }).catch(() => {});
    const view = page.getByTestId('mosaic-view');
    await view.waitFor({ timeout: 120_000 });
    await until(async () => (await view.locator('img.leaflet-tile-loaded').count()) > 0, 'the view loaded a tile', 60_000);
    const built = (await ipc(page, 'get_mosaic_built')).body;
    assert.equal(built.width, 2480);
    assert.equal(built.height, 3508);
    assert.equal(built.levels, 5);
    assert.match(await page.getByTestId('mosaic-summary').textContent(), /^Final · 2,480 × 3,508 px · 300 dpi · 609 tiles \(21 × 29\)$/);

    // Zoom in: closer levels come from the route too.
    for (let i = 0; i < 8; i++) await view.getByRole('button', { name: 'Zoom in' }).click();
    await until(
      async () => (await view.locator('img.leaflet-tile-loaded').evaluateAll((imgs) => imgs.some((img) => /\/mosaic\/[2-4]\//.test(img.src)))),
      'a closer level loaded',
      60_000,
    );
    await settled(page);
    await page.screenshot({ path: join(screenshotsDir, 'mosaic-built.png') });

    // The test asks the tile route for tiles that are not there itself: refused, as they should be.
    allowPageErrors(page, { why: 'a tile outside the mosaic, asked for by the test', test: ({ text, url: of }) => /\/moxel\/mosaic\//.test(of) && /status of 404 /.test(text) });
    const answers = await page.evaluate(async () => {
      const one = async (path) => {
        const r = await fetch(path);
        return { status: r.status, type: r.headers.get('content-type'), cache: r.headers.get('cache-control') };
      };
      return [await one('/moxel/mosaic/0/0/0?v=1'), await one('/moxel/mosaic/0/9/9'), await one('/moxel/mosaic/4/0')];
    });
    assert.deepEqual(answers[0], { status: 200, type: 'image/jpeg', cache: 'no-store' });
    assert.equal(answers[1].status, 404);
    assert.equal(answers[2].status, 404);

    // Save through the Save window: the Pictures folder is offered, and Browse opens the folder dialog.
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    const dialog = page.getByRole('dialog', { name: 'Save the mosaic' });
    await dialog.waitFor();
    await checkSaveWindow(page, dialog, { data: join(work, 'data'), pictures: join(home, 'Pictures'), chosen: join(work, 'Out'), shot: 'mosaic-save-window.png' });
    await dialog.getByRole('radio', { name: 'Somewhere else' }).check();
    await dialog.getByRole('button', { name: 'Save', exact: true }).click();
    await dialog.waitFor({ state: 'detached', timeout: 60_000 });
    await page.getByTestId('mosaic-status').getByText('Saved.').waitFor();
    const files = readdirSync(join(work, 'Out'));
    assert.equal(files.length, 1, files.join(', '));
    assert.match(files[0], /^mosaic_\d{4}-\d{2}-\d{2}\.(jpg|png|gif|webp)$/);
    assert.ok(existsSync(join(work, 'data', 'mosaic', 'full.png')));

    // The built picture looks like its target: cell by cell (21 × 29) its colours are nearer to the
    // target's than to the target's turned upside down, by a clear margin.
    const full = join(work, 'data', 'mosaic', 'full.png');
    const target = join(work, 'Pictures', 'target-00.jpg');
    const cells = (path, vf) =>
      execFileSync('ffmpeg', ['-v', 'error', '-i', path, '-vf', `${vf}scale=21:29:flags=area`, '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-'], { maxBuffer: 1 << 20 });
    const mosaicCells = cells(full, '');
    const meanError = (other) => mosaicCells.reduce((sum, v, i) => sum + Math.abs(v - other[i]), 0) / mosaicCells.length;
    // The target as the page frames it: its middle, at the page's shape.
    const framing = 'crop=ih*2480/3508:ih,';
    const alike = meanError(cells(target, framing));
    const turned = meanError(cells(target, `${framing}vflip,hflip,`));
    console.log(`# mosaic against its target: mean error ${alike.toFixed(1)}, against it turned ${turned.toFixed(1)} (of 255)`);
    assert.ok(alike < 0.7 * turned, `the mosaic follows its target (${alike.toFixed(1)} against ${turned.toFixed(1)})`);
    // Side by side for the eye.
    const small = (path) => execFileSync('ffmpeg', ['-v', 'error', '-i', path, '-vf', 'scale=-2:600', '-f', 'image2pipe', '-c:v', 'mjpeg', '-']).toString('base64');
    const sideBySide = await browser.context.newPage();
    await sideBySide.setViewportSize({ width: 1300, height: 640 });
    await sideBySide.setContent(`<body style="margin:0;background:#333;display:flex;gap:20px;padding:20px"><img alt="target" src="data:image/jpeg;base64,${small(target)}"><img alt="mosaic" src="data:image/jpeg;base64,${small(full)}"></body>`);
    await sideBySide.screenshot({ path: join(screenshotsDir, 'mosaic-next-to-target.png') });
    await sideBySide.close();
    assert.deepEqual((await ipc(page, 'mosaic_status')).body.phase, 'idle');
  });

  it('saves a mosaic built with Final alone, without a quick draft first', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    // A new visit has no draft: the picture built before shows, and counts as out of date.
    await page.reload();
    await page.setViewportSize({ width: 1024, height: 700 });
    await selectCell(page, 0, 'target-00.jpg');
    await page.getByRole('tab', { name: 'Create' }).click();
    await page.getByRole('navigation', { name: 'Tools' }).getByRole('button', { name: 'Photomosaic' }).click();
    const save = page.getByRole('button', { name: 'Save', exact: true });
    const summary = () => page.getByTestId('mosaic-summary').textContent().catch(() => '');
    await until(async () => /^Final · 2,480 × 3,508 px/.test(await summary()), 'the picture built before');
    assert.equal(await save.getAttribute('title'), 'Build again first: the settings have changed since the picture was built');
    await page.getByRole('spinbutton', { name: 'Size (mm)' }).fill('15');
    await page.getByRole('spinbutton', { name: 'Size (mm)' }).press('Tab');
    const before = (await ipc(page, 'get_mosaic_built')).body.built_at;
    await page.getByRole('button', { name: 'Final' }).click();
    await until(async () => (await ipc(page, 'get_mosaic_built')).body.built_at !== before && /^Final · .* tiles \(\d+ × \d+\)$/.test(await summary()) && !(await summary()).includes('609 tiles'),
      async () => `the new picture built: the bar says "${await summary()}"`, 120_000);
    await until(async () => (await save.isEnabled()), async () => `Save enabled after Final: its tooltip says "${await save.getAttribute('title')}"`);
    assert.equal(await save.getAttribute('title'), 'Choose where and how to save the mosaic as a picture');
    // Final again only shows the picture built: nothing is built anew.
    const built = (await ipc(page, 'get_mosaic_built')).body.built_at;
    await page.getByRole('button', { name: 'Final' }).click();
    assert.equal((await ipc(page, 'get_mosaic_built')).body.built_at, built);
    assert.ok(await save.isEnabled());
    await shotAtPeoplesSizes(page, 'mosaic-final-alone');
    await page.setViewportSize({ width: 1200, height: 800 });
  });
});
