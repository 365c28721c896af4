// The Settings tab on the real back end, a debug `moxel --headless` on a few real photos: every
// page opens (screenshots), a long page scrolls to its end in an 800-pixel window, the days
// counted as recent apply to Browse at once, the Connect buttons of the Email form and the Share
// panel open the OneDrive page, the mosaic tool's "Tiles from:" bar follows the stored source,
// About's list of open-source software is searched and opened, and the Developer page shows and
// opens the data folder and starts again from the welcome screen with the photo files untouched.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, realpathSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { cannotRun, distBuilt, screenshotsDir, settled, shotAtPeoplesSizes, skipOrFail, until } from './harness.mjs';
import { endSession, ffmpeg, ipc as ipcOf, makePictures, moxelBinary, scanFolders, setExif, standinCalls as standinCallsOf, startSession } from './moxel.mjs';

const skip = cannotRun(!distBuilt() ? 'ui/dist is not built' : !moxelBinary ? 'the moxel program is not built' : false);

// The EXIF form of the local time `days` days ago.
function daysAgo(days) {
  const d = new Date(Date.now() - days * 86_400_000);
  const two = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}:${two(d.getMonth() + 1)}:${two(d.getDate())} 12:00:00`;
}

describe('settings', { skip }, () => {
  let work;
  let data;
  let moxel;
  let url = null;
  let notReady = '';
  let browser;
  let page;
  let photos = [];
  let debug = false;

  const ipc = (name, args = {}) => ipcOf(page, name, args);
  const standinCalls = () => standinCallsOf(data);
  const pagesList = () => page.getByRole('navigation', { name: 'Settings pages' });
  const openSettings = async (label) => {
    await page.getByRole('tab', { name: 'Settings' }).click();
    await pagesList().getByRole('button', { name: label, exact: true }).click();
  };
  const listCount = () => page.textContent('[data-testid="count"]').catch(() => '');

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'moxel-settings-'));
    photos = makePictures(join(work, 'Pictures'), 3, { size: '320x240' });
    // Noise does not compress: a picture of a few megabytes, so the Email form offers a link.
    const big = join(work, 'Pictures', 'noise.jpg');
    ffmpeg(['-f', 'lavfi', '-i', 'nullsrc=s=1600x1200,geq=random(1)*255:random(2)*255:random(3)*255', '-frames:v', '1', '-q:v', '1', big]);
    photos.push(big);
    [5, 20, 400, 800].forEach((days, i) => setExif(photos[i], { DateTimeOriginal: daysAgo(days) }));
    data = join(work, 'data');
    mkdirSync(join(data, 'models', 'kept'), { recursive: true });
    ({ moxel, url, notReady, browser } = await startSession(data, { env: { MOXEL_STANDINS: 'files,secrets' } }));
    mkdirSync(screenshotsDir, { recursive: true });
    if (!url) return;
    page = await browser.context.newPage();
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.goto(url);
    await scanFolders(page, [join(work, 'Pictures')], 4);
    assert.equal((await ipc('pick_many', { ids: [1, 2, 3, 4] })).status, 200);
    // A limit of 1 MB, which the noise picture is over.
    await page.evaluate(() => localStorage.setItem('emailLimitMb', '1'));
    debug = (await ipc('is_debug_build')).body === true;
    await page.reload();
    await until(async () => (await listCount()) === '4 items', 'Browse shows the library', 20_000);
  });

  after(() => endSession({ page, browser, moxel, work }));

  it('opens every page, and a long page scrolls on its own to its end at 1280×800', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    await page.getByRole('tab', { name: 'Settings' }).click();
    // A debug build offers the Developer page after the others; a release build does not.
    const expected = ['Photo folders', 'Viewing', 'Browsing', 'Trips', 'Picture analysis', 'Email', 'OneDrive', 'Ask Moxel', 'About'];
    if (debug) {
      expected.push('Developer');
      await pagesList().getByRole('button', { name: 'Developer' }).waitFor();
    } else {
      await pagesList().getByRole('button', { name: 'About' }).waitFor();
      await settled(page);
    }
    const labels = await pagesList().getByRole('button').allTextContents();
    assert.deepEqual(labels, expected);
    const box = page.locator('.settings .page');
    const heights = {};
    for (const [i, label] of labels.entries()) {
      await pagesList().getByRole('button', { name: label, exact: true }).click();
      await page.locator('.settings .page p').first().waitFor();
      await settled(page);
      heights[label] = await box.evaluate((el) => el.scrollHeight);
      await page.screenshot({ path: join(screenshotsDir, `settings-${String(i + 1).padStart(2, '0')}-${label.toLowerCase().replace(/\s+/g, '-')}.png`) });
    }

    // The longest page scrolls within the window down to its last line.
    const longest = Object.entries(heights).sort((a, b) => b[1] - a[1])[0][0];
    await openSettings(longest);
    // A page fills in from its commands' answers: wait until it is as long as it was measured.
    await until(async () => (await box.evaluate((el) => el.scrollHeight)) >= heights[longest], `${longest} is filled in again`, 20_000);
    await settled(page);
    const sizes = await box.evaluate((el) => ({ scroll: el.scrollHeight, client: el.clientHeight, bottom: el.getBoundingClientRect().bottom }));
    assert.ok(sizes.scroll > sizes.client, `${longest} is longer than the window: ${JSON.stringify(sizes)}`);
    assert.ok(sizes.bottom <= 800, `the page box ends within the window: ${JSON.stringify(sizes)}`);
    await box.evaluate((el) => el.scrollTo(0, el.scrollHeight));
    const end = await box.evaluate((el) => {
      const content = el.firstElementChild?.getBoundingClientRect();
      return { atEnd: el.scrollTop + el.clientHeight >= el.scrollHeight - 1, contentBottom: content?.bottom ?? 0, boxBottom: el.getBoundingClientRect().bottom };
    });
    assert.ok(end.atEnd && end.contentBottom <= end.boxBottom + 1, `${longest} scrolls to its end: ${JSON.stringify(end)}`);
    // The list of pages stays where it is while the page scrolls.
    const first = await pagesList().getByRole('button', { name: 'Photo folders' }).boundingBox();
    assert.ok(first && first.y >= 0 && first.y < 200, JSON.stringify(first));
    await page.screenshot({ path: join(screenshotsDir, 'settings-scrolled-to-end.png') });
  });

  it('applies the days counted as recent to Browse at once', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    await page.getByRole('tab', { name: 'Browse' }).click();
    await page.getByRole('navigation', { name: 'Filters' }).getByRole('button', { name: 'When' }).click();
    await page.getByRole('button', { name: /^Last 30 days/ }).click();
    await until(async () => (await listCount()) === '2 items', 'the recent shortcut shows the last 30 days');

    await openSettings('Browsing');
    const field = page.getByLabel('Days counted as recent:');
    await field.fill('10');
    await field.press('Enter');
    await field.blur();
    await page.getByRole('tab', { name: 'Browse' }).click();
    await until(async () => (await listCount()) === '1 item', 'the shortcut moved to the last 10 days without a restart');
    await page.getByRole('button', { name: /^Last 10 days/ }).waitFor();

    await openSettings('Browsing');
    await field.fill('0');
    await field.blur();
    await until(async () => (await field.inputValue()) === '30', 'a typed 0 shows 30');
    assert.equal(await page.evaluate(() => localStorage.getItem('recentDays')), '30');
    await page.getByRole('tab', { name: 'Browse' }).click();
    await until(async () => (await listCount()) === '2 items', 'back to the last 30 days');
    await page.getByRole('button', { name: /^Last 30 days/ }).click();
    await until(async () => (await listCount()) === '4 items', 'all dates again');
  });

  it('opens the OneDrive page from the Connect buttons of the Email form and the Share panel', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    const current = () => pagesList().locator('button[aria-current="true"]').textContent();

    await page.getByRole('tab', { name: 'Send' }).click();
    await page.getByRole('navigation', { name: 'Tools' }).getByRole('button', { name: 'Email' }).click();
    await page.getByText('Send a link').click();
    await page.getByRole('button', { name: 'Connect' }).click();
    await pagesList().waitFor();
    assert.equal(await current(), 'OneDrive');

    await openSettings('Viewing');
    await page.getByRole('tab', { name: 'Send' }).click();
    await page.getByRole('navigation', { name: 'Tools' }).getByRole('button', { name: 'Share' }).click();
    await page.getByRole('button', { name: 'Connect' }).click();
    await pagesList().waitFor();
    assert.equal(await current(), 'OneDrive');
  });

  it("sets the mosaic's Tiles from bar to the source the back end kept", async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    await page.evaluate(() => localStorage.setItem('tools.sources', JSON.stringify({ slideshow: 'filtered', mosaic: 'filtered', export: 'filtered' })));
    const doc = { v: 1, target: null, focusX: 0.5, focusY: 0.5, zoom: 1, paper: 'a4', landscape: false, tileMm: 15, source: 'picked', gap: 8, blend: 0 };
    assert.equal((await ipc('set_mosaic', { doc: JSON.stringify(doc) })).status, 200);
    await page.getByRole('tab', { name: 'Create' }).click();
    await page.getByRole('navigation', { name: 'Tools' }).getByRole('button', { name: 'Photomosaic' }).click();
    const bar = page.getByRole('group', { name: 'Tiles from:' });
    await until(async () => (await bar.getByRole('button', { name: /Picked/ }).getAttribute('aria-pressed')) === 'true', 'the bar shows the kept source');
    assert.equal(await bar.getByRole('button', { name: /Filtered/ }).getAttribute('aria-pressed'), 'false');
    await until(async () => JSON.parse(await page.evaluate(() => localStorage.getItem('tools.sources'))).mosaic === 'picked', 'the bar keeps it');
  });

  it('shows the version, the sync folder and the words of this system', async (t) => {
    if (!url) return t.skip(`the program gave no ready line: ${notReady}`);
    await openSettings('About');
    await page.getByText('Moxel 0.3.1', { exact: true }).waitFor();
    // The sync folder carries its badge among the photo folders.
    assert.equal((await ipc('set_master_folder', { path: join(work, 'Pictures') })).status, 200);
    try {
      await openSettings('Photo folders');
      const row = page.locator(`li[data-path="${join(work, 'Pictures')}"]`);
      await row.getByText('Sync folder', { exact: true }).waitFor();
      // The folder counts its items as Browse lists them from it.
      const folder = (await ipc('list_folder_info')).body.find((f) => f.path === join(work, 'Pictures'));
      const listed = (await ipc('count_photos', { folderId: folder.id })).body;
      assert.equal(await row.locator('.count').textContent(), `${listed} ${listed === 1 ? 'item' : 'items'}`);
      assert.equal(await row.getByText('Sync folder').getAttribute('title'), 'Photos from your other folders are synced into this folder');
      await page.screenshot({ path: join(screenshotsDir, 'settings-sync-folder-badge.png') });
      await shotAtPeoplesSizes(page, 'settings-folder-items');
      await page.setViewportSize({ width: 1200, height: 800 });
    } finally {
      await ipc('set_master_folder', { path: null });
    }
    // What the assistant sends names the system this is, not another one.
    await openSettings('Ask Moxel');
    await page.getByText("Today's date, your language and your system (Linux).").waitFor();
    assert.equal(await page.getByText(/Windows or Mac/).count(), 0);
  });

  it("searches About's list of open-source software and opens one entry at a time", async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    await openSettings('About');
    await page.getByRole('button', { name: 'Open-source software in Moxel…' }).click();
    await page.getByRole('heading', { name: 'Open-source software in Moxel' }).waitFor();
    await page.getByText(/Thank you to everyone who made it\. \d+ entries\./).waitFor();
    const rows = page.locator('.entries li');
    const all = await rows.count();
    assert.ok(all > 20, `${all} entries`);
    for (const name of ['svelte', 'leaflet', 'SQLite', 'ONNX Runtime', 'CLIP ViT-B/32']) assert.ok((await page.locator('.entries .name', { hasText: name }).count()) >= 1, name);

    const search = page.getByRole('searchbox', { name: 'Find by name or licence' });
    await search.fill('LGPL');
    const lgpl = await rows.count();
    assert.ok(lgpl >= 4 && lgpl < all, `${lgpl} of ${all}`);
    for (const licence of await page.locator('.entries .licence').allTextContents()) assert.match(licence, /LGPL/);
    await search.fill('lgpl');
    assert.equal(await rows.count(), lgpl);

    await search.fill('sqlite');
    await page.getByRole('button', { name: /^SQLite / }).click();
    await page.locator('.entries pre').waitFor();
    assert.match(await page.locator('.entries pre').textContent(), /SQLite/i);
    await page.screenshot({ path: join(screenshotsDir, 'settings-licences-open.png') });

    await search.fill('');
    await page.getByRole('button', { name: /^svelte / }).click();
    assert.equal(await page.locator('.entries pre').count(), 1, 'one entry open at a time');
    await page.getByRole('button', { name: /^svelte / }).click();
    assert.equal(await page.locator('.entries pre').count(), 0);
    await search.fill('no such software');
    await page.getByText('Nothing matches.').waitFor();
    await page.getByRole('button', { name: '← About' }).click();
    await page.getByRole('button', { name: 'Open-source software in Moxel…' }).waitFor();
  });

  it('shows and opens the data folder and starts again from the welcome screen, keeping the photos', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    if (!debug) {
      for (const name of ['open_data_folder', 'data_folder_path', 'reset_library']) assert.equal((await ipc(name)).status, 400, name);
      assert.equal((await ipc('count_photos')).body, 4);
      return t.skip('the program is not a debug build');
    }
    await openSettings('Developer');
    const path = page.getByTitle("The data folder's path");
    await until(async () => (await path.textContent()) === realpathSync(data), 'the data folder is shown');
    await page.getByRole('button', { name: 'Open data folder' }).click();
    await until(() => standinCalls().some((c) => c.facility === 'files' && c.call === 'open' && c.arguments[0] === realpathSync(data)), 'the stand-in was asked to open it');
    await page.screenshot({ path: join(screenshotsDir, 'settings-developer.png') });

    await page.getByRole('button', { name: 'Start again from a clean slate…' }).click();
    const confirm = page.getByRole('dialog', { name: 'Start again from a clean slate?' });
    await confirm.getByText('Your photo files are not touched. The downloaded models are kept.').waitFor();
    await page.screenshot({ path: join(screenshotsDir, 'settings-developer-confirm.png') });
    await confirm.getByRole('button', { name: 'Start again' }).click();

    await page.getByRole('dialog', { name: 'Welcome to Moxel' }).waitFor();
    await page.screenshot({ path: join(screenshotsDir, 'settings-developer-welcome.png') });
    assert.equal(await page.evaluate(() => localStorage.getItem('recentDays')), null, 'local storage was cleared');
    assert.deepEqual((await ipc('list_folders')).body, []);
    assert.equal((await ipc('count_photos')).body, 0);
    for (const photo of photos) assert.ok(existsSync(photo), photo);
    assert.ok(existsSync(join(data, 'models', 'kept')), 'the models folder stays');
  });
});
