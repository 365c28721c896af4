// The Slideshow tool, the player and the screen saver on the real back end: `moxel --headless` on
// a library of real JPEG files with dates and places, and one video.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { cannotRun, distBuilt, PEOPLES_SIZES, programStopping, readableNotice, refuse, screenshotsDir, settled, shotAtPeoplesSizes, skipOrFail, until } from './harness.mjs';
import { ffmpeg, ipc as command, makeLibraryWithSettings, makePictures, moxelBinary, setExif, startMoxel, startSession, stopMoxel, unstartedSession } from './moxel.mjs';

const skip = cannotRun(!distBuilt() ? 'ui/dist is not built' : !moxelBinary ? 'the moxel program is not built' : false);

/** Pictures with camera dates (one a day from 2021-06-01) and a position, and one short video. */
function makeLibrary(folder, count) {
  makePictures(folder, count, { size: '640x480' }).forEach((path, i) => {
    const day = String(i + 1).padStart(2, '0');
    setExif(path, {
      DateTimeOriginal: `2021:06:${day} 12:00:00`,
      GPSLatitude: '48.85', GPSLatitudeRef: 'N', GPSLongitude: '2.35', GPSLongitudeRef: 'E',
    });
  });
  ffmpeg(['-f', 'lavfi', '-i', 'testsrc=size=320x240:rate=10', '-t', '1', '-pix_fmt', 'yuv420p', join(folder, 'clip.mp4')]);
}

function sqlite(db, sql) {
  const done = spawnSync('sqlite3', [db, sql]);
  if (done.status !== 0) throw new Error(`sqlite3 failed: ${done.stderr}`);
  return String(done.stdout);
}

async function shot(page, name) {
  mkdirSync(screenshotsDir, { recursive: true });
  await page.screenshot({ path: join(screenshotsDir, name) });
}

describe('slideshows', { skip }, () => {
  let { work, moxel, url, notReady, browser, page } = unstartedSession();
  const pictures = 5;

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'moxel-slides-'));
    makeLibrary(join(work, 'Pictures'), pictures);
    // The photos carry places: the place services are a closed local port, as offline, so no
    // lookup leaves the machine.
    await makeLibraryWithSettings(join(work, 'data'), [
      ['geo.geocoder', 'http://127.0.0.1:1'],
      ['geo.encyclopedia', 'http://{lang}.localhost:1'],
      ['geo.tile_server', 'http://127.0.0.1:1'],
    ]);
    ({ moxel, url, notReady, browser } = await startSession(join(work, 'data')));
    if (!url) return;
    page = await browser.context.newPage();
    await page.goto(url);
    const scanned = await command(page, 'scan_folders', { paths: [join(work, 'Pictures')] });
    assert.equal(scanned.status, 200, JSON.stringify(scanned.body));
    await until(async () => (await command(page, 'count_photos')).body === pictures + 1, 'the scan stored the library', 60_000);
  });

  after(async () => {
    await page?.close();
    await browser?.close();
    await stopMoxel(moxel);
    if (work) rmSync(work, { recursive: true, force: true });
  });

  it('makes a chosen-photos slideshow, reorders it by drag and changes its play settings', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    const listed = await command(page, 'list_photos', { offset: 0, limit: 100 });
    const all = listed.body.map((r) => r.id);
    await command(page, 'pick_many', { ids: all });
    await page.reload();
    await page.getByRole('tab', { name: 'Create' }).click();
    await page.getByRole('navigation', { name: 'Tools' }).getByRole('button', { name: 'Slideshow' }).click();
    await page.getByRole('heading', { name: 'Make a slideshow' }).waitFor();
    // The list to add from is read first (the video left out), so the new slideshow starts with it.
    await page.locator('.add-head').getByText(`from Filtered · ${pictures} pictures`).waitFor();
    // The list counts pictures, and says what it leaves out of Filtered's count.
    assert.equal((await page.locator('.add-head span').first().textContent()).trim(), `from Filtered · ${pictures} pictures, 1 video left out`);
    await page.getByRole('button', { name: 'New slideshow…' }).click();
    const dialog = page.getByRole('dialog', { name: 'New slideshow' });
    await dialog.getByRole('textbox', { name: 'Name' }).fill('  Paris  ');
    await dialog.getByRole('button', { name: 'Create' }).click();
    await dialog.waitFor({ state: 'detached' });
    // The picked video is left out: only the photos join.
    await until(async () => (await page.locator('.strip .tile').count()) === pictures, 'the strip holds the photos');
    assert.equal(await page.getByTestId('summary').textContent(), `${pictures} photos · 25 s`);
    await shot(page, 'slideshow-tool.png');
    // Three counts of different things side by side each say what they count: the set worked on (the
    // video in it), the pictures the add list offers from it, and the photos of this slideshow.
    assert.equal(await page.locator('[data-testid="working-on"] .count').textContent(), `${pictures + 1} photos, 1 of them a video`);
    assert.equal((await page.locator('.add-head span').first().textContent()).trim(), `from Filtered · ${pictures} pictures, 1 video left out`);
    assert.equal((await page.locator('.meta').innerText()).replace(/\s+/g, ' ').trim(), `In this slideshow: ${pictures} photos · 25 s`);
    await shotAtPeoplesSizes(page, 'slideshow-counts');
    await page.setViewportSize({ width: 1200, height: 800 });

    const order = async () => page.locator('.strip .tile').evaluateAll((tiles) => tiles.map((t) => Number(t.dataset.id)));
    const before = await order();
    await page.locator('.strip .tile').nth(0).dragTo(page.locator('.strip .tile').nth(2), { targetPosition: { x: 100, y: 40 } });
    await until(async () => (await order())[0] === before[1], 'the first photo moved along');
    await page.getByText('Arranged by hand, so this slideshow now plays in that order.').waitFor();
    const stored = await command(page, 'list_slideshows');
    assert.equal(stored.body[0].order, 'arranged');
    const played = await command(page, 'slideshow_photos', { id: stored.body[0].id });
    assert.deepEqual(played.body.map((r) => r.id), await order());

    await page.getByRole('button', { name: 'Settings', exact: true }).click();
    const settings = page.getByRole('dialog', { name: 'Slideshow settings' });
    // Two changes in a row, the second made before the first is saved: both are kept.
    await settings.getByLabel('Seconds each:').selectOption('3');
    await settings.getByLabel('Change with:').selectOption('zoom');
    await until(async () => (await command(page, 'list_slideshows')).body[0].transition === 'zoom', 'transition saved');
    await until(async () => (await command(page, 'list_slideshows')).body[0].seconds === 3, 'seconds saved');
    await shot(page, 'slideshow-settings.png');
    await settings.getByRole('button', { name: 'Done' }).click();
  });

  it('plays real photos with the chosen transition, caption and keys', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    // The page's clock is the test's before the player starts, so that every timer of the player is
    // on it (one set before would run on the real clock, and the test's clock could not clear it),
    // and it stands still until the test moves it on: a busy machine shows no slide too early.
    await page.clock.install();
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 60_000);
    try {
      await page.getByRole('button', { name: 'Play', exact: true }).click();
      const dialog = page.getByRole('dialog', { name: 'Play slideshow' });
      await dialog.getByText("Moxel's window").click();
      // Play starts the show under the pointer: a tooltip of the button would stay over the slides.
      assert.equal(await dialog.getByRole('button', { name: 'Play', exact: true }).getAttribute('title'), null);
      await dialog.getByRole('button', { name: 'Play', exact: true }).click();
      const player = page.getByRole('region', { name: 'Slideshow Paris' });
      await player.waitFor();
      const slide = player.getByTestId('slide');
      await slide.waitFor();
      assert.match(await slide.getAttribute('class'), /zoom/);
      await until(async () => (await slide.locator('img').evaluate((img) => img.complete && img.naturalWidth > 0)), 'the picture loaded');
      assert.match(await player.getByTestId('caption').textContent(), /June.*2021/);
      await shot(page, 'slideshow-player.png');
      // The controls are drawn from the front end's own SVG icons, whatever fonts the desktop has.
      await player.hover();
      const controls = player.locator('.controls');
      for (const name of ['Previous', 'Pause', 'Next', 'Play full screen', 'Stop']) {
        const icon = controls.getByRole('button', { name, exact: true }).locator('svg');
        const box = await icon.boundingBox();
        assert.ok(box && box.width >= 16 && box.height >= 16, `${name} has its icon`);
        assert.ok(await icon.locator('path').count() > 0);
      }
      await controls.screenshot({ path: join(screenshotsDir, 'slideshow-player-controls.png') });

      const shown = async () => Number(await player.getByTestId('slide').getAttribute('data-photo'));
      const first = await shown();
      await page.keyboard.press('ArrowRight');
      await until(async () => (await shown()) !== first, 'Right shows the next photo');
      await page.keyboard.press('ArrowLeft');
      await until(async () => (await shown()) === first, 'Left shows the previous photo');
      await page.keyboard.press(' ');
      await player.getByRole('button', { name: 'Carry on' }).waitFor();
      await page.clock.runFor(3500);
      assert.equal(await shown(), first, 'paused, the slide stays');
      const slides = () => page.evaluate(() => window.__slideTimes.length);
      // Carrying on, each slide stays its chosen 3 seconds, and the next comes then.
      await page.keyboard.press(' ');
      await player.getByRole('button', { name: 'Carry on' }).waitFor({ state: 'detached' });
      for (let next = 1; next <= 3; next++) {
        const before = await slides();
        await page.clock.runFor(2999);
        assert.equal(await slides(), before, `slide ${next} stays its 3 seconds`);
        await page.clock.runFor(1);
        await until(async () => (await slides()) === before + 1, `slide ${next} gives way after 3 seconds`);
      }
      await page.keyboard.press('Escape');
      await player.waitFor({ state: 'detached' });
    } finally {
      await page.clock.resume();
    }
  });

  it('playing over the whole window, shows why it is not full screen and a failure behind it over its slides, covering none of its controls', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    const refused = 'Moxel could not play the slideshow full screen.';
    await refuse(page, 'enter_full_screen', refused);
    const player = page.getByRole('region', { name: 'Slideshow Paris' });
    const size = page.viewportSize();
    try {
      await page.getByRole('button', { name: 'Play', exact: true }).click();
      const dialog = page.getByRole('dialog', { name: 'Play slideshow' });
      await dialog.getByText('The whole screen').click();
      await dialog.getByRole('button', { name: 'Play', exact: true }).click();
      await player.getByTestId('slide').waitFor();
      const controls = async () => {
        await player.hover();
        return Promise.all(['Previous', /^(Pause|Carry on)$/, 'Next', 'Play in the window', 'Stop'].map(async (name) => [String(name), player.getByRole('button', { name, exact: typeof name === 'string' })]));
      };
      await page.keyboard.press(' ');
      await player.getByRole('button', { name: 'Carry on' }).waitFor();
      await readableNotice(page, refused, 'slideshow-notice-full-screen', controls);
      const scanFailed = 'Moxel could not read the folder Pictures.';
      assert.equal((await command(page, 'emit', { event: 'scan-error', payload: { message: scanFailed } })).status, 200);
      await readableNotice(page, scanFailed, 'slideshow-notice-scan', controls);
      // Back in the window, the player leaves the notices to the window's own bar.
      await command(page, 'emit', { event: 'scan-error', payload: { message: scanFailed } });
      await player.getByRole('button', { name: 'Play in the window' }).click();
      await player.getByRole('button', { name: 'Play full screen' }).waitFor();
      const notice = page.getByRole('alert').filter({ hasText: scanFailed });
      await notice.waitFor();
      assert.equal(await player.getByRole('alert').count(), 0, 'the player in the window draws no notices of its own');
      await notice.getByRole('button', { name: 'Dismiss this notice' }).click();
      await notice.waitFor({ state: 'detached' });
    } finally {
      await page.unroute('**/ipc/enter_full_screen');
      if ((await player.count()) > 0) {
        await page.keyboard.press('Escape');
        await player.waitFor({ state: 'detached' });
      }
      await page.setViewportSize(size);
    }
  });

  it('makes a filter-set slideshow that follows the library', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    // The filter set is stored the way a saved Browse filter set is.
    const db = join(work, 'data', 'moxel.db');
    sqlite(db, `INSERT INTO filter_sets(name, filter, created) VALUES ('June', '{"kind":"photo","since":1622505600,"until":1625097600,"set_name":"June"}', 0)`);
    const setId = Number(sqlite(db, "SELECT id FROM filter_sets WHERE name = 'June'"));
    const made = await command(page, 'create_slideshow', { name: 'June', kind: 'live', ids: [], setId });
    assert.equal(made.status, 200, JSON.stringify(made.body));
    assert.equal(made.body.count, pictures);
    const refused = await command(page, 'create_slideshow', { name: 'x', kind: 'live', ids: [] });
    assert.deepEqual(refused, { status: 400, body: 'Choose a filter set.' });

    await page.reload();
    await page.getByRole('tab', { name: 'Create' }).click();
    await page.getByRole('combobox', { name: 'Slideshow' }).selectOption({ label: 'June' });
    await page.getByTestId('set-name').filter({ hasText: 'June' }).waitFor();
    await until(async () => (await page.locator('.strip .tile').count()) === pictures, 'the live strip');
    await shot(page, 'slideshow-filter-set.png');

    // The Working-on bar does not choose a filter-set slideshow's photos: it is off.
    assert.match(await page.getByTestId('working-on').getAttribute('class'), /\boff\b/);

    // Hiding a photo takes it out; the strip follows on the next read.
    const hidden = made.body.id && (await command(page, 'slideshow_photos', { id: made.body.id })).body[0].id;
    await command(page, 'hide_photos', { ids: [hidden] });
    const after = await command(page, 'slideshow_photos', { id: made.body.id });
    assert.equal(after.body.length, pictures - 1);
    assert.ok(!after.body.some((r) => r.id === hidden));
  });

  it('"Use as slideshow…" on a filter set opens the new slideshow with its settings', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    await page.reload();
    await page.getByRole('tab', { name: 'Browse' }).click();
    const sets = page.locator('button.head[data-section="sets"]');
    if ((await sets.getAttribute('aria-expanded')) !== 'true') await sets.click();
    await page.getByRole('button', { name: 'Menu for the filter set June' }).click();
    await page.getByRole('menuitem', { name: 'Use as slideshow…' }).click();
    // "June" is taken by the slideshow made above: the new one is "June 2", and it is the one shown.
    const settings = page.getByRole('dialog', { name: 'Slideshow settings' });
    await settings.waitFor();
    const made = (await command(page, 'list_slideshows')).body.find((s) => s.name === 'June 2');
    assert.ok(made, 'the slideshow was made');
    assert.equal(await page.getByRole('combobox', { name: 'Slideshow' }).inputValue(), String(made.id));
    await shot(page, 'slideshow-from-filter-set.png');
    await settings.getByRole('button', { name: 'Done' }).click();
    assert.match(await page.getByTestId('working-on').getAttribute('class'), /\boff\b/);
    // Back on a chosen-photos slideshow, the bar works again.
    await page.getByRole('combobox', { name: 'Slideshow' }).selectOption({ label: 'Paris' });
    await until(async () => !/\boff\b/.test(await page.getByTestId('working-on').getAttribute('class')), 'the bar is on again');
  });

  it('"Use as slideshow…" leaves Send and Create working on the photos they worked on', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    const listed = (await command(page, 'list_photos', { offset: 0, limit: 100 })).body;
    await command(page, 'clear_picks');
    await command(page, 'pick_many', { ids: listed.slice(0, 2).map((r) => r.id) });
    await page.reload();
    await page.setViewportSize({ width: 1024, height: 700 });
    await page.getByRole('tab', { name: 'Browse' }).click();
    const sets = page.locator('button.head[data-section="sets"]');
    if ((await sets.getAttribute('aria-expanded')) !== 'true') await sets.click();
    const menuButton = page.getByRole('button', { name: 'Menu for the filter set June' });
    const menu = page.getByRole('dialog', { name: 'Filter set' });
    const beside = (where) =>
      until(async () => {
        const [b, m] = [await menuButton.boundingBox(), await menu.boundingBox()];
        return b && m && (where === 'below' ? Math.abs(m.y - (b.y + b.height)) <= 12 : Math.abs(m.y + m.height - b.y) <= 12);
      }, async () => `the menu ${where} its button: button ${JSON.stringify(await menuButton.boundingBox())}, menu ${JSON.stringify(await menu.boundingBox())}`);
    // With little room under the button the menu opens above it, standing on it, not at the top of the window.
    await page.setViewportSize({ width: 1024, height: 400 });
    await menuButton.click();
    await beside('above');
    await shot(page, 'slideshow-filter-set-menu-above.png');
    await page.keyboard.press('Escape');
    await page.setViewportSize({ width: 1024, height: 700 });
    await menuButton.click();
    await beside('below');
    // A change of the window's size closes the menu: one size only.
    await shot(page, 'slideshow-filter-set-menu-1024x700.png');
    await page.getByRole('menuitem', { name: 'Use as slideshow…' }).click();
    const settings = page.getByRole('dialog', { name: 'Slideshow settings' });
    await settings.waitFor();
    await settings.getByRole('button', { name: 'Done' }).click();
    // The bar fits the tool at this size: Play is inside the main column, and nothing scrolls sideways.
    const play = page.getByRole('button', { name: 'Play', exact: true });
    const side = page.locator('aside.side');
    const [p, s] = [await play.boundingBox(), await side.boundingBox()];
    assert.ok(p.x + p.width <= s.x, `Play (${p.x}+${p.width}) lies under the side pane at ${s.x}`);
    assert.ok(await page.evaluate(() => document.scrollingElement.scrollWidth <= window.innerWidth), 'a horizontal scroll bar');
    // Email works on the two picks, as before the slideshow was made, with Picked pressed.
    await page.getByRole('tab', { name: 'Send' }).click();
    await page.getByRole('navigation', { name: 'Tools' }).getByRole('button', { name: 'Email' }).click();
    const bar = page.getByTestId('working-on');
    const pressed = () => bar.locator('button[aria-pressed="true"]').allTextContents();
    await until(async () => (await pressed()).join() === '★ Picked (2)', async () => `Picked pressed in the Email bar: pressed are ${JSON.stringify(await pressed())}`);
    await until(async () => (await bar.textContent()).includes('2 photos'), async () => `the Email bar counts the picks: "${await bar.textContent()}"`);
    await shotAtPeoplesSizes(page, 'slideshow-then-email');
    await page.setViewportSize({ width: 1200, height: 800 });
    await command(page, 'clear_picks');
  });

  it('fits each Create tool in its pane: neither the page nor a tool pane scrolls sideways', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    await page.getByRole('tab', { name: 'Create' }).click();
    const list = page.getByRole('navigation', { name: 'Tools' });
    const names = await list.getByRole('button').allTextContents();
    assert.deepEqual(names, ['Collage', 'Photomosaic', 'Slideshow', 'Edit']);
    const wide = [];
    for (const size of [...PEOPLES_SIZES, { width: 1200, height: 800 }]) {
      await page.setViewportSize(size);
      for (const name of names) {
        await list.getByRole('button', { name, exact: true }).click();
        await page.locator('.tools .tool > *').first().waitFor();
        await settled(page);
        // The page, the tools page and its panes down to the tool's own box.
        const over = await page.evaluate(() =>
          [document.scrollingElement, ...document.querySelectorAll('.tools-page, .tools, .tools > .main, .tools .body, .tools .tool, .tools .tool > *')]
            .filter((el) => el.scrollWidth > el.clientWidth)
            .map((el) => `${el === document.scrollingElement ? 'the page' : el.className.split(' ')[0]} ${el.scrollWidth}/${el.clientWidth}`),
        );
        if (over.length > 0) wide.push(`${name} at ${size.width}×${size.height}: ${over.join(', ')}`);
        if (name === 'Slideshow' && PEOPLES_SIZES.includes(size)) await shot(page, `slideshow-fits-${size.width}x${size.height}.png`);
      }
    }
    assert.deepEqual(wide, []);
    await page.setViewportSize({ width: 1200, height: 800 });
  });

  it('runs as the screen saver on the flagged slideshow and ends with quit_app', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    const shows = (await command(page, 'list_slideshows')).body;
    const paris = shows.find((s) => s.name === 'Paris');
    assert.equal((await command(page, 'save_slideshow', { show: { ...paris, screen_saver: true } })).status, 200);
    // The screen saver starts beside the running program: it takes no single-instance guard.
    const saver = startMoxel(join(work, 'data'), { args: ['--saver'] });
    const exited = new Promise((resolve) => saver.child.once('exit', (code) => resolve(code)));
    const saverUrl = await saver.ready;
    const saverPage = await browser.context.newPage();
    try {
      await saverPage.goto(saverUrl);
      const mode = await command(saverPage, 'is_saver_mode');
      const answer = await command(saverPage, 'saver_slideshow');
      assert.equal(answer.body.show.name, 'Paris');
      // A chosen-photos slideshow plays its listed photos, the hidden one too.
      assert.equal(answer.body.photos.length, pictures);
      // The saver ends itself at the key press or quit_app: what its page asks after that meets a
      // program that has gone.
      programStopping(saverUrl);
      if (mode.status === 200 && mode.body === true) {
        await saverPage.getByRole('region', { name: 'Slideshow Paris' }).waitFor();
        await shot(saverPage, 'screen-saver.png');
        await saverPage.keyboard.press('a');
      } else {
        await command(saverPage, 'quit_app').catch(() => {});
      }
      assert.equal(await exited, 0, saver.stderr.join(''));
      assert.equal(moxel.child.exitCode, null, 'the ordinary run goes on');
      const log = readFileSync(join(work, 'data', 'slideshow', 'screen-saver.log'), 'utf8').trim().split('\n');
      assert.match(log[0], /^\d+ start \[".*", "--headless", "--data-dir", ".*", "--saver"\]$/);
      assert.match(log.at(-1), /^\d+ quit$/);
    } finally {
      await saverPage.close().catch(() => {});
      await stopMoxel(saver);
    }
  });
});
