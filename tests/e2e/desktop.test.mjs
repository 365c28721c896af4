// The desktop picture, the daily photo and the "Desktop and screen saver" tool on the real back
// end: `moxel --headless` with GNOME's settings kept in a keyfile of the test's own folder, and the
// daily schedule's autostart entry and timer written under the test's XDG_CONFIG_HOME.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { cannotRun, distBuilt, onTop, PEOPLES_SIZES, screenshotsDir, settled, shotAtPeoplesSizes, skipOrFail, until } from './harness.mjs';
import { ipc as command, makePictures, moxelBinary, startSession, stopMoxel } from './moxel.mjs';

const haveSchemas = spawnSync('gsettings', ['list-keys', 'org.gnome.desktop.background']).status === 0;
const skip = cannotRun(!distBuilt()
    ? 'ui/dist is not built'
    : !moxelBinary
      ? 'the moxel program is not built'
      : !haveSchemas
        ? 'the GNOME desktop schemas are not installed'
        : false);

async function shot(page, name) {
  mkdirSync(screenshotsDir, { recursive: true });
  await page.screenshot({ path: join(screenshotsDir, name) });
}

describe('desktop pictures', { skip }, () => {
  let work;
  let env;
  let moxel;
  let url = null;
  let notReady = '';
  let browser;
  let page;
  let own;

  const gsettings = (...args) => {
    const done = spawnSync('gsettings', args, { env: { ...process.env, ...env } });
    if (done.status !== 0) throw new Error(`gsettings failed: ${done.stderr}`);
    return String(done.stdout).trim();
  };

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'moxel-desktop-'));
    env = { GSETTINGS_BACKEND: 'keyfile', XDG_CONFIG_HOME: join(work, 'config'), MOXEL_STANDINS: '' };
    makePictures(join(work, 'Pictures'), 2, { size: '2000x1200' });
    [own] = makePictures(join(work, 'Mine'), 1, { prefix: 'beach', size: '640x480' });
    gsettings('set', 'org.gnome.desktop.background', 'picture-uri', `file://${own}`);
    ({ moxel, url, notReady, browser } = await startSession(join(work, 'data'), { env }));
    if (!url) return;
    page = await browser.context.newPage();
    await page.goto(url);
    const scanned = await command(page, 'scan_folders', { paths: [join(work, 'Pictures')] });
    assert.equal(scanned.status, 200, JSON.stringify(scanned.body));
    await until(async () => (await command(page, 'count_photos')).body === 2, 'the scan stored the library', 60_000);
  });

  after(async () => {
    await page?.close();
    await browser?.close();
    await stopMoxel(moxel);
    if (work) rmSync(work, { recursive: true, force: true });
  });

  const openTool = async () => {
    await page.reload();
    await page.getByRole('tab', { name: 'Clean up' }).click();
    await page.getByRole('navigation', { name: 'Tools' }).getByRole('button', { name: 'Desktop and screen saver' }).click();
    await page.getByTestId('os-tool').waitFor();
  };

  it('shows a desktop picture set by Moxel and puts the user\'s own back', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    const clean = await command(page, 'os_status');
    assert.deepEqual(clean.body, {
      desktop: { ours: false, original: null }, lock: { ours: false, original: null },
      saver: { ours: false, original: null }, scheduled: false, supported: true,
    });
    // The photo menu of a grid item.
    await page.reload();
    const cell = page.locator('button.face[data-position="0"]');
    await cell.waitFor();
    await cell.click({ button: 'right' });
    const menu = page.getByRole('menu', { name: 'Photo' });
    await menu.getByRole('menuitem', { name: 'Make this my desktop' }).click();
    await page.getByText('The desktop picture is changed.').waitFor();
    // A confirmation is news in the notice colours, never a warning.
    assert.equal(await page.getByRole('alert').filter({ hasText: 'The desktop picture is changed.' }).count(), 0);
    assert.equal(await page.locator('.row.info', { hasText: 'The desktop picture is changed.' }).count(), 1);
    const desktopJpg = join(work, 'data', 'slideshow', 'desktop.jpg');
    assert.equal(gsettings('get', 'org.gnome.desktop.background', 'picture-uri'), `'file://${desktopJpg}'`);
    assert.equal(gsettings('get', 'org.gnome.desktop.background', 'picture-options'), "'zoom'");

    await openTool();
    const desktopState = page.getByTestId('os-desktop-state');
    await until(async () => (await desktopState.textContent()).includes('A picture set by Moxel.'), 'the desktop row');
    assert.match(await desktopState.textContent(), /Yours was beach-00\.jpg\./);
    await shot(page, 'desktop-tool-ours.png');

    await page.getByRole('button', { name: 'Put back' }).first().click();
    await page.getByTestId('os-tool').getByRole('status').filter({ hasText: 'Your own desktop picture is back.' }).waitFor();
    await until(async () => (await desktopState.textContent()).trim() === 'Your own picture.', 'the desktop row after putting back');
    assert.equal(gsettings('get', 'org.gnome.desktop.background', 'picture-uri'), `'file://${own}'`);
    assert.ok(await page.getByRole('button', { name: 'Put everything back' }).isDisabled());
  });

  it('says each picture it set in a notice the user sees, from the grid and from the viewer over it', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    const lockBefore = gsettings('get', 'org.gnome.desktop.screensaver', 'picture-uri');
    const actions = [
      { item: 'Make this my desktop', notice: 'The desktop picture is changed.' },
      { item: 'Make this my lock screen', notice: 'The lock screen picture is changed.' },
    ];
    // Where the photo menu opens: a grid cell, and the in-window viewer, which covers the window's
    // own notices row and shows the notices itself.
    const places = [
      { where: 'grid', open: async () => page.locator('button.face[data-position="0"]').click({ button: 'right' }) },
      {
        where: 'viewer',
        open: async () => {
          await page.locator('button.face[data-position="1"]').dblclick();
          await page.getByTestId('viewer').locator('.stage').click({ button: 'right', position: { x: 300, y: 300 } });
        },
      },
    ];
    for (const { where, open } of places) {
      for (const { item, notice } of actions) {
        await page.reload();
        await page.locator('button.face[data-position="0"]').waitFor();
        await open();
        await page.getByRole('menu', { name: 'Photo' }).getByRole('menuitem', { name: item }).click();
        const shown = page.getByRole('status').filter({ hasText: notice });
        await until(async () => (await shown.count()) === 1 && (await shown.isVisible()), `"${notice}" shown over the ${where}`);
        // Seen, not only in the page: at each size the notice is on top at its middle.
        for (const size of PEOPLES_SIZES) {
          await page.setViewportSize(size);
          await settled(page);
          assert.ok(await onTop(shown), `"${notice}" is drawn on top in the ${where} at ${size.width}x${size.height}`);
        }
        if (item === actions[0].item) await shotAtPeoplesSizes(page, `desktop-notice-${where}`);
      }
    }
    const status = (await command(page, 'os_status')).body;
    assert.ok(status.desktop.ours && status.lock.ours, JSON.stringify(status));
    // The desktop goes back to the user's own; the lock screen, which had none of the user's to give
    // back, to what it was, so the tests after this one find both as they were.
    assert.deepEqual((await command(page, 'os_revert', { what: 'desktop' })).body, ['Your own desktop picture is back.']);
    gsettings('set', 'org.gnome.desktop.screensaver', 'picture-uri', lockBefore.replace(/^'|'$/g, ''));
    await page.setViewportSize({ width: 1200, height: 800 });
  });

  it('schedules the daily photo for a flagged slideshow and stops it from the tool', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    const ids = (await command(page, 'list_photos', { offset: 0, limit: 10 })).body.map((r) => r.id);
    const made = await command(page, 'create_slideshow', { name: 'Summer', kind: 'fixed', ids });
    assert.equal(made.status, 200, JSON.stringify(made.body));
    const saved = await command(page, 'save_slideshow', { show: { ...made.body, daily_desktop: true } });
    assert.equal(saved.status, 200, JSON.stringify(saved.body));
    const applied = await command(page, 'slideshow_apply');
    assert.deepEqual(applied.body, ['The desktop picture is changed to a photo from "Summer".']);
    const autostart = join(work, 'config', 'autostart', 'moxel-daily-photo.desktop');
    const timer = join(work, 'config', 'systemd', 'user', 'moxel-daily-photo.timer');
    assert.ok(existsSync(autostart) && existsSync(timer));
    // The morning run within 20 hours changes nothing; forced, it does.
    assert.deepEqual((await command(page, 'slideshow_daily_now')).body, ['The desktop picture is changed to a photo from "Summer".']);

    await openTool();
    await until(async () => (await page.getByTestId('os-daily-state').textContent()).includes('Changes the pictures each day.'), 'the daily row');
    await shot(page, 'desktop-tool-daily.png');
    await page.getByRole('button', { name: 'Put everything back' }).click();
    await page.getByTestId('os-tool').getByRole('status').filter({ hasText: 'The daily photo is stopped.' }).waitFor();
    const notes = await page.getByTestId('os-tool').getByRole('status').allTextContents();
    assert.deepEqual(notes, [
      'Your own desktop picture is back.',
      'Your lock screen picture is already your own.',
      'Moxel is not your screen saver.',
      'The daily photo is stopped. The pictures now on your desktop and lock screen stay.',
    ]);
    await until(async () => (await page.getByTestId('os-daily-state').textContent()).includes('Not scheduled.'), 'the daily row after stopping');
    assert.ok(!existsSync(autostart) && !existsSync(timer));
    assert.equal(gsettings('get', 'org.gnome.desktop.background', 'picture-uri'), `'file://${own}'`);
    await shot(page, 'desktop-tool-back.png');
  });

  it('makes Moxel the screen saver from the Slideshow tool and gives the user\'s own back', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    await page.reload();
    await page.getByRole('tab', { name: 'Create' }).click();
    await page.getByRole('navigation', { name: 'Tools' }).getByRole('button', { name: 'Slideshow' }).click();
    await page.getByRole('combobox', { name: 'Slideshow' }).selectOption({ label: 'Summer' });
    await page.getByRole('button', { name: 'Screen', exact: true }).click();
    const dialog = page.getByRole('dialog', { name: 'Screen saver, desktop and lock screen' });
    await dialog.getByRole('checkbox', { name: 'Use as the screen saver' }).check();
    await until(async () => (await command(page, 'os_status')).body.saver.ours, 'Moxel became the screen saver');
    const entry = join(work, 'data', 'slideshow', 'saver', 'Moxel.desktop');
    assert.ok(existsSync(entry));
    assert.match(readFileSync(entry, 'utf8'), /^Exec=".*moxel" "--saver" "--data-dir" ".*data"$/m);
    await shot(page, 'slideshow-screen-choices.png');
    await dialog.getByRole('button', { name: 'Done' }).click();

    await openTool();
    const saverState = page.getByTestId('os-saver-state');
    await until(async () => (await saverState.textContent()).trim() === 'Moxel is your screen saver.', 'the saver row');
    await shot(page, 'desktop-tool-saver.png');
    await page.getByTitle('Give your own screen saver back (or none, if you had none)').click();
    await page.getByTestId('os-tool').getByRole('status').filter({ hasText: 'Your own screen saver is back.' }).waitFor();
    await until(async () => (await saverState.textContent()).trim() === 'Moxel is not your screen saver.', 'the saver row after putting back');
    const shows = (await command(page, 'list_slideshows')).body;
    assert.equal(shows.find((s) => s.name === 'Summer').screen_saver, false);
  });
});
