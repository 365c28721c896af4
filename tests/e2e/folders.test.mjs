// Folder life on the real back end with a made-up home folder: the first run's welcome pages, the
// known folders at once and further ones by events (50 photos suggested, 49 not), a folder chosen
// through the open dialog's stand-in, two folders added and followed to the summary; then photos
// copied into a library folder come into Browse by themselves and leave it when deleted.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { cannotRun, distBuilt, screenshotsDir, shotAtPeoplesSizes, skipOrFail, until } from './harness.mjs';
import { ipc, makePictures, moxelBinary, standinCalls, startSession, stopMoxel } from './moxel.mjs';

const skip = cannotRun(!distBuilt() ? 'ui/dist is not built' : !moxelBinary ? 'the moxel program is not built' : false);

describe('folders', { skip }, () => {
  let work;
  let home;
  let data;
  let moxel;
  let url = null;
  let notReady = '';
  let browser;
  let spare;

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'moxel-folders-'));
    home = join(work, 'home');
    mkdirSync(join(home, '.config'), { recursive: true });
    writeFileSync(join(home, '.config', 'user-dirs.dirs'), 'XDG_PICTURES_DIR="$HOME/Pictures"\nXDG_VIDEOS_DIR="$HOME/Videos"\n');
    makePictures(join(home, 'Pictures'), 3, { prefix: 'home' });
    makePictures(join(home, 'Italy'), 50, { prefix: 'italy', size: '96x64', first: 10 });
    // Forty-nine copies are enough to count and too few to suggest; they are never added.
    const one = join(home, 'Pictures', 'home-00.jpg');
    mkdirSync(join(home, 'Few'), { recursive: true });
    for (let i = 0; i < 49; i++) copyFileSync(one, join(home, 'Few', `few-${i}.jpg`));
    makePictures(join(home, 'Extra'), 1, { prefix: 'extra' });
    spare = makePictures(join(work, 'spare'), 20, { prefix: 'arrived', size: '96x64', first: 100 });
    data = join(work, 'data');
    mkdirSync(data, { recursive: true });
    writeFileSync(join(data, 'standin-chooser.txt'), `${join(home, 'Extra')}\n`);
    ({ moxel, url, notReady, browser } = await startSession(data, { env: { HOME: home, XDG_CONFIG_HOME: join(home, '.config'), MOXEL_STANDINS: 'chooser' } }));
  });

  after(async () => {
    await browser?.close();
    await stopMoxel(moxel);
    if (process.env.MOXEL_KEEP_LOG) writeFileSync(process.env.MOXEL_KEEP_LOG, moxel?.stderr.join('') ?? '');
    if (work) rmSync(work, { recursive: true, force: true });
  });

  it('walks the first run, adds two folders and keeps them up to date as files come and go', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    mkdirSync(screenshotsDir, { recursive: true });
    const page = await browser.context.newPage();
    try {
      await page.goto(url);
      const welcome = page.getByRole('dialog', { name: 'Welcome to Moxel' });
      await welcome.getByText('Your files stay where they are.').waitFor();
      await page.screenshot({ path: join(screenshotsDir, 'first-run-welcome.png') });
      await welcome.getByRole('button', { name: 'Next' }).click();
      await page.getByRole('dialog', { name: 'What Moxel enables' }).getByRole('button', { name: 'Next' }).click();
      await page.getByRole('dialog', { name: 'Ask Moxel' }).getByRole('button', { name: 'Next' }).click();

      const folders = page.getByRole('dialog', { name: 'Welcome to Moxel' });
      await folders.getByText('Where are your photos?').waitFor();
      const row = (name) => folders.locator('label.row', { has: page.locator('b', { hasText: new RegExp(`^${name}$`) }) });
      await row('Pictures').waitFor();
      await until(async () => (await row('Pictures').locator('.count').textContent()) === 'about 3 items', 'the known folder is counted', 20_000);
      await until(async () => (await row('Italy').count()) === 1, 'the folder with 50 photos is suggested', 40_000);
      assert.equal(await row('Italy').locator('.count').textContent(), '50 photos and videos');
      await until(async () => (await folders.getByRole('status').count()) === 0, 'the search ends', 40_000);
      assert.equal(await row('Few').count(), 0, 'a folder with 49 photos is not suggested');
      // This system has no Photos library, so the search cannot be widened.
      assert.equal(await folders.getByRole('button', { name: 'Look for more' }).count(), 0);
      await page.screenshot({ path: join(screenshotsDir, 'first-run-folders.png') });

      // "Add another folder…" asks the open dialog; its stand-in answers the test's folder.
      await folders.getByRole('button', { name: 'Add another folder…' }).click();
      await row('Extra').waitFor();
      assert.equal(await row('Extra').locator('.count').textContent(), 'chosen by you');
      const calls = standinCalls(data);
      assert.ok(calls.some((c) => c.facility === 'chooser' && c.call === 'folder'), JSON.stringify(calls));
      await row('Extra').getByRole('checkbox').uncheck();
      await row('Italy').getByRole('checkbox').check();
      await folders.getByRole('button', { name: 'Next' }).click();

      const options = page.getByRole('dialog', { name: 'What Moxel does with your photos' });
      await options.getByText('Choose what you would like:').waitFor();
      await options.getByRole('checkbox', { name: /People/ }).uncheck();
      await options.getByRole('checkbox', { name: /Auto tags/ }).uncheck();
      await page.screenshot({ path: join(screenshotsDir, 'first-run-options.png') });
      await options.getByRole('button', { name: 'Start' }).click();

      const progress = page.getByRole('dialog', { name: 'Getting to know your photos' });
      await progress.waitFor();
      await page.screenshot({ path: join(screenshotsDir, 'first-run-progress.png') });
      const summary = page.getByRole('dialog', { name: /^All set/ });
      await summary.waitFor({ timeout: 90_000 });
      assert.match(await summary.textContent(), /All set — 53 items found/);
      await page.screenshot({ path: join(screenshotsDir, 'first-run-summary.png') });
      const listed = (await ipc(page, 'list_folders')).body.map((f) => f.path).sort();
      assert.deepEqual(listed, [join(home, 'Pictures'), join(home, 'Italy')].sort());
      const ids = (await ipc(page, 'list_folders')).body.map((f) => f.id);
      const done = (await ipc(page, 'load_progress', { folderIds: ids })).body;
      assert.equal(done.photos, 53);
      assert.equal(done.hashed, 53);
      assert.equal(done.pending + done.pending_videos, 0);
      await summary.getByRole('button', { name: 'Start browsing' }).click();
      await until(async () => (await page.textContent('[data-testid="count"]').catch(() => '')) === '53 items', 'Browse shows the library', 20_000);

      const states = (await ipc(page, 'folder_states')).body;
      assert.deepEqual(states.map((s) => s.state), ['ok', 'ok']);

      // Photos copied into a library folder come in without a user action; deleted, they go.
      const arrived = join(home, 'Pictures', 'From phone');
      mkdirSync(arrived);
      for (const path of spare) copyFileSync(path, join(arrived, path.split('/').pop()));
      await until(async () => (await ipc(page, 'count_photos', {})).body === 73, 'the copied photos are stored', 20_000);
      await until(async () => (await page.textContent('[data-testid="count"]').catch(() => '')) === '73 items', 'Browse shows the copied photos', 20_000);
      await page.screenshot({ path: join(screenshotsDir, 'folders-arrived.png') });
      rmSync(arrived, { recursive: true, force: true });
      await until(async () => (await ipc(page, 'count_photos', {})).body === 53, 'the deleted photos leave the library', 20_000);
      assert.ok(!existsSync(arrived));

      // Adding folders later opens the adding form of the same page.
      await page.keyboard.press('Control+o');
      const adding = page.getByRole('dialog', { name: 'Add folders' });
      await adding.waitFor();
      await adding.getByText('Folders you could add').waitFor();
      await page.screenshot({ path: join(screenshotsDir, 'folders-adding.png') });
      await adding.getByRole('button', { name: 'Cancel' }).click();
    } finally {
      await page.close();
    }
  });

  it('offers "Look for more" once on the folder page where the Photos library is there', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    const page = await browser.context.newPage();
    try {
      // The page is told what a system with a Photos library answers.
      await page.route('**/ipc/photos_library_available', (route) => route.fulfill({ status: 200, contentType: 'application/json', body: 'true' }));
      const asked = [];
      page.on('request', (r) => r.url().includes('/ipc/suggest_more') && asked.push(JSON.parse(r.postData() ?? 'null')));
      await page.goto(url);
      await until(async () => (await page.textContent('[data-testid="count"]').catch(() => '')) === '53 items', 'Browse shows the library', 20_000);
      await page.keyboard.press('Control+o');
      const adding = page.getByRole('dialog', { name: 'Add folders' });
      await adding.getByText('Folders you could add').waitFor();
      const more = adding.getByRole('button', { name: 'Look for more' });
      assert.equal(
        await more.getAttribute('title'),
        'Also look in Documents, Desktop, Downloads and your other drives for photos. macOS asks your permission for each of these places.',
      );
      // Disabled while the first search runs.
      await until(() => more.isEnabled(), 'the first search ends', 40_000);
      await shotAtPeoplesSizes(page, 'folders-look-for-more');
      await more.click();
      await until(async () => (await more.count()) === 0, 'the button goes once used');
      await until(async () => asked.length === 1, 'suggest_more is asked');
      assert.ok(Array.isArray(asked[0].paths), JSON.stringify(asked[0]));
      await adding.getByRole('button', { name: 'Cancel' }).click();
      await adding.waitFor({ state: 'detached' });
      // A new folder search may widen again.
      await page.keyboard.press('Control+o');
      await more.waitFor();
      await adding.getByRole('button', { name: 'Cancel' }).click();
    } finally {
      await page.close();
    }
  });

  it('opens every Settings page with its current values and stores a change through each', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    const page = await browser.context.newPage();
    const stored = (key) => page.evaluate((k) => JSON.parse(localStorage.getItem(k) ?? 'null'), key);
    try {
      await page.goto(url);
      await page.getByRole('tab', { name: 'Settings' }).click();
      const list = page.getByRole('navigation', { name: 'Settings pages' });
      const open = async (label, id) => {
        await list.getByRole('button', { name: label, exact: true }).click();
        await page.getByRole('heading', { name: label === 'About' ? undefined : label }).first().waitFor();
        await page.screenshot({ path: join(screenshotsDir, `settings-${id}.png`) });
      };

      await open('Photo folders', 'folders');
      const rows = page.locator('.folders li');
      await until(async () => (await rows.count()) === 2, 'both library folders are listed');
      assert.match(await rows.filter({ hasText: 'Italy' }).textContent(), /50 items/);
      await page.getByLabel('How often network folders are checked:').selectOption('60');
      assert.deepEqual(await stored('networkRescan'), { on: true, minutes: 60 });

      await open('Viewing', 'viewing');
      await page.getByLabel('A separate window').check();
      assert.equal(await stored('viewerMode'), 'popout');
      await page.getByLabel('Show hidden').check();
      await until(async () => await page.getByLabel('Show hidden').isChecked(), 'hidden items are shown');

      await open('Browsing', 'browsing');
      const days = page.getByLabel('Days counted as recent:');
      assert.equal(await days.inputValue(), '30');
      await days.fill('7');
      await days.press('Tab');
      assert.equal(await stored('recentDays'), 7);
      await page.getByLabel('Hide', { exact: true }).check();
      assert.deepEqual(await stored('actionBar'), ['email', 'print', 'tag', 'hide']);

      await open('Trips', 'trips');

      await open('Picture analysis', 'analysis');
      const effort = page.getByRole('slider', { name: 'How hard Moxel works' });
      assert.equal(await effort.inputValue(), '2');
      await effort.fill('3');
      await until(async () => (await ipc(page, 'get_effort')).body === 3, 'the effort is stored');
      await page.getByText('More photos at once, at normal priority.').waitFor();
      // The first run turned People off; it goes on again here.
      const people = page.getByRole('checkbox', { name: /People/ });
      assert.equal(await people.isChecked(), false);
      await people.check();
      await until(async () => (await ipc(page, 'get_analysis_options')).body.faces === true, 'People is turned on');

      await open('Ask Moxel', 'ask');
      await page.getByLabel('Let me ask Moxel questions and have it change settings').uncheck();
      assert.equal(await stored('askOn'), false);
      assert.ok(await page.getByLabel(/Tell Ask Moxel the first names/).isDisabled());

      await list.getByRole('button', { name: 'About', exact: true }).click();
      await page.getByText('A photo and video manager designed to be powerful but easy to use.').waitFor();
      await page.screenshot({ path: join(screenshotsDir, 'settings-about.png') });
    } finally {
      await page.close();
    }
  });
});
