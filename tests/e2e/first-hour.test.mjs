// A new user's first hour on `moxel --headless` with no display, as the README starts it: a home
// folder whose desktop never wrote a user-dirs.dirs file and whose Pictures folder holds 40 photos,
// no reachable model downloads, no folder window, and a desktop whose settings service does not
// keep what it is told. The first run offers Pictures, a second folder is added by typed path, People
// and back to Browse, the missing models are said in words in each place, a filter set of a camera
// and a year comes back with both pills, and a desktop picture that fails is reported as a problem.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { cannotRun, distBuilt, screenshotsDir, shotAtPeoplesSizes, skipOrFail, until } from './harness.mjs';
import { endSession, ipc, makePictures, moxelBinary, setExif, startSession } from './moxel.mjs';

const haveSchemas = spawnSync('gsettings', ['list-keys', 'org.gnome.desktop.background']).status === 0;
// GNOME's own settings backend, whose writes go through the session bus (the test gives it none).
const haveDconf = !/Can't find module/.test(
  String(spawnSync('gsettings', ['get', 'org.gnome.desktop.background', 'picture-uri'], { env: { ...process.env, GSETTINGS_BACKEND: 'dconf' } }).stderr),
);
const skip = cannotRun(!distBuilt()
  ? 'ui/dist is not built'
  : !moxelBinary
    ? 'the moxel program is not built'
    : !haveSchemas
      ? 'the GNOME desktop schemas are not installed'
      : !haveDconf
        ? 'the dconf settings backend is not installed'
        : false);

// The model files under their real names, to be fetched from a port where nothing answers.
const MODEL_FILES = [
  ['clip-b32-q8-1', 'vision.onnx'],
  ['clip-b32-q8-1', 'text.onnx'],
  ['clip-b32-q8-1', 'tokenizer.json'],
  ['yunet2023mar-sface2021dec-1', 'yunet.onnx'],
  ['yunet2023mar-sface2021dec-1', 'sface.onnx'],
];

describe('a new user\'s first hour', { skip }, () => {
  let work;
  let home;
  let trip;
  let data;
  let session = {};

  const shot = (page, name) => page.screenshot({ path: join(screenshotsDir, name) });

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'moxel-first-hour-'));
    home = join(work, 'home');
    mkdirSync(join(home, '.config'), { recursive: true });
    makePictures(join(home, 'Pictures'), 40, { prefix: 'home', size: '160x120' });
    // The second folder lies outside the home folder, so no search finds it: it is typed.
    trip = join(work, 'Trip');
    const shots = makePictures(trip, 5, { prefix: 'canon', size: '160x120', first: 50 });
    // Two cameras of one maker, so the left list has its Cameras section.
    shots.forEach((path, i) =>
      setExif(path, {
        Make: 'Canon',
        Model: i < 3 ? 'Canon EOS 5D' : 'Canon EOS 7D',
        DateTimeOriginal: i < 3 ? `2012:06:0${i + 1} 10:00:00` : `2013:07:0${i} 10:00:00`,
      }),
    );
    data = join(work, 'data');
    mkdirSync(data, { recursive: true });
    const table = join(data, 'model-table.txt');
    writeFileSync(table, MODEL_FILES.map(([v, n]) => `${v} ${n} http://127.0.0.1:1/${n} 1000 ${'0'.repeat(64)}`).join('\n') + '\n');
    session = await startSession(data, {
      env: {
        HOME: home,
        XDG_CONFIG_HOME: join(home, '.config'),
        MOXEL_STANDINS: '',
        MOXEL_MODEL_TABLE: table,
        DISPLAY: '',
        WAYLAND_DISPLAY: '',
        // GNOME's own settings backend with no session bus to write through: reads work, writes are dropped.
        GSETTINGS_BACKEND: 'dconf',
        DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(work, 'no-bus')}`,
      },
    });
  });

  after(() => endSession({ ...session, work }));

  it('gets from the first run to browsing, with every stop said in words', async (t) => {
    if (!session.url) return skipOrFail(t, `the program gave no ready line: ${session.notReady}`);
    mkdirSync(screenshotsDir, { recursive: true });
    const page = await session.browser.context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    const count = () => page.textContent('[data-testid="count"]').catch(() => '');
    const pills = () => page.locator('[data-testid="pill"]').allTextContents();
    try {
      await page.goto(session.url);
      const welcome = page.getByRole('dialog', { name: 'Welcome to Moxel' });
      await welcome.getByText('Your files stay where they are.').waitFor();
      assert.equal(await welcome.getByText(/OneDrive, iCloud and Google Drive/).count(), 0, 'no cloud store is promised');
      // No cloud client fetches files for Moxel here: the welcome says only what holds.
      assert.equal(await welcome.getByText(/fetched when needed/).count(), 0, 'no download on demand is promised');
      await welcome.getByText('Synced cloud folders work like any other folder.').waitFor();
      await shot(page, 'first-hour-welcome.png');
      await welcome.getByRole('button', { name: 'Next' }).click();
      await page.getByRole('dialog', { name: 'What Moxel enables' }).getByRole('button', { name: 'Next' }).click();
      await page.getByRole('dialog', { name: 'Ask Moxel' }).getByRole('button', { name: 'Next' }).click();

      // Pictures is offered with its 40 photos although no user-dirs.dirs file names it.
      const folders = page.getByRole('dialog', { name: 'Welcome to Moxel' });
      const row = (name) => folders.locator('label.row', { has: page.locator('b', { hasText: new RegExp(`^${name}$`) }) });
      await row('Pictures').waitFor();
      await until(async () => (await row('Pictures').locator('.count').textContent()) === 'about 40 items', 'Pictures is counted', 30_000);
      assert.equal(await row('Pictures').getByRole('checkbox').isChecked(), true);
      await until(async () => (await folders.getByRole('status').count()) === 0, 'the search ends', 60_000);
      await shot(page, 'first-hour-folders.png');

      // No folder window without a display: the path is typed.
      await folders.getByRole('button', { name: 'Add another folder…' }).click();
      await folders.getByText('Type the path instead.').waitFor();
      const typed = folders.getByRole('textbox', { name: 'Folder:' });
      await typed.waitFor();
      await typed.fill('Trip');
      await folders.getByRole('button', { name: 'Add', exact: true }).click();
      await folders.getByText(/Type the whole path of the folder/).waitFor();
      await typed.fill(trip);
      await shot(page, 'first-hour-typed-path.png');
      await folders.getByRole('button', { name: 'Add', exact: true }).click();
      await row('Trip').waitFor();
      assert.equal(await row('Trip').locator('.count').textContent(), 'chosen by you');
      assert.equal(await typed.count(), 0, 'the field goes once the path is taken');
      await folders.getByRole('button', { name: 'Next' }).click();

      // Both analyses on; their models cannot be fetched.
      const options = page.getByRole('dialog', { name: 'What Moxel does with your photos' });
      await options.getByRole('button', { name: 'Start' }).click();
      const progress = page.getByRole('dialog', { name: 'Getting to know your photos' });
      await progress.waitFor();
      // Each failed model is said once, on its row of the panel, beside the panel's one Retry; the box
      // above says only that the rest goes on.
      const panel = progress.getByRole('region', { name: 'What Moxel is doing' });
      const why = (kind) => panel.locator(`.row[data-kind="${kind}"] .why`).textContent().catch(() => '');
      await until(async () => /Moxel could not download the search model/.test((await why('models')) ?? ''), 'the first run says what the search waits for', 60_000);
      await until(async () => /Moxel could not download the face models/.test((await why('face_models')) ?? ''), 'and what People waits for', 60_000);
      for (const kind of ['models', 'face_models'])
        assert.match(await why(kind), /\(Settings › Picture analysis says which files and where\), then press Retry\.$/);
      assert.equal(await progress.getByText(/Moxel could not download the/).count(), 2, 'each failure is said once');
      assert.equal(await progress.getByRole('button', { name: /^(Retry|Try again)$/ }).count(), 1, 'one retry button');
      await until(async () => /^The rest goes on/.test(((await progress.getByTestId('models-waiting').textContent()) ?? '').trim()), 'the box says only that the rest goes on');
      assert.equal(await progress.getByText('Estimating time…').count(), 0);
      await until(async () => (await progress.locator('[data-count="photos"]').textContent()) === '45', 'every photo is found', 60_000);
      await shot(page, 'first-hour-progress.png');
      await progress.getByRole('button', { name: 'Close' }).click();
      await page.getByRole('dialog', { name: 'Moxel is still working' }).getByRole('button', { name: 'Close' }).click();
      await until(async () => (await count()) === '45 items', 'Browse shows both folders', 30_000);

      // People, and back to Browse: straight, and through Settings.
      const peopleWords = page.getByText(/Moxel could not download the face models/);
      const grid = page.locator('button.face[data-position="0"]');
      await page.getByRole('tab', { name: 'People' }).click();
      await peopleWords.first().waitFor();
      await shot(page, 'first-hour-people.png');
      await page.getByRole('tab', { name: 'Browse' }).click();
      await until(async () => !(await peopleWords.first().isVisible()) && (await grid.isVisible()), 'Browse is on screen again');
      await page.getByRole('tab', { name: 'People' }).click();
      await peopleWords.first().waitFor();
      await page.getByRole('tab', { name: 'Settings' }).click();
      await page.getByRole('tab', { name: 'Browse' }).click();
      await until(async () => !(await peopleWords.first().isVisible()) && (await grid.isVisible()), 'Browse after People and Settings');
      await shot(page, 'first-hour-browse.png');

      // The Processing dialog says the same, not the loader's raw text.
      await page.getByTestId('processing-pill').click();
      const processing = page.getByRole('dialog', { name: 'Processing' });
      await processing.getByText(/Moxel could not download the search model/).first().waitFor();
      assert.equal(await processing.getByText(/^Problem: download failed/).count(), 0);
      // A failed job's bar stands still, and what to do is there to read, not cut short.
      const failed = processing.locator('.row.error');
      await until(async () => (await failed.count()) === 2, 'both model rows failed');
      assert.equal(await failed.locator('.slide').count(), 0, 'no bar moves for a job that failed');
      for (const why of await failed.locator('.why').all())
        assert.ok(await why.evaluate((e) => e.scrollWidth <= e.clientWidth), 'the sentence is shown whole');
      await shot(page, 'first-hour-processing.png');
      await processing.locator('button.primary', { hasText: 'Close' }).click();

      // Settings › Picture analysis: each model's state, its folder and files, and a retry.
      await page.getByRole('tab', { name: 'Settings' }).click();
      await page.getByRole('navigation', { name: 'Settings pages' }).getByRole('button', { name: 'Picture analysis' }).click();
      const search = page.getByTestId('model-search');
      await until(async () => /could not download/.test((await page.getByTestId('model-search-state').textContent().catch(() => '')) ?? ''), 'the search model state');
      assert.equal(await search.locator('code.folder').textContent(), join(data, 'models', 'clip-b32-q8-1'));
      const listed = await search.locator('li').allTextContents();
      assert.deepEqual(listed.map((l) => l.replace(/ \(.*\)/, '')), ['vision.onnx — missing', 'text.onnx — missing', 'tokenizer.json — missing']);
      assert.equal(await page.getByTestId('model-faces').locator('code.folder').textContent(), join(data, 'models', 'yunet2023mar-sface2021dec-1'));
      const retry = page.getByRole('region', { name: 'Models' }).getByRole('button', { name: 'Try again' });
      assert.equal(await retry.isDisabled(), false);
      await page.getByRole('region', { name: 'Models' }).scrollIntoViewIfNeeded();
      await shot(page, 'first-hour-models.png');
      await retry.click();
      await page.getByText('Moxel is looking for the models again.').waitFor();

      // Searching without the search model says where to look.
      await page.getByRole('tab', { name: 'Browse' }).click();
      const box = page.getByRole('searchbox', { name: 'Search photos by what they show' });
      // Its placeholder fits the box whole at the sizes people use.
      for (const size of [{ width: 1024, height: 700 }, { width: 1400, height: 700 }]) {
        await page.setViewportSize(size);
        const fit = await box.evaluate((el) => {
          const s = getComputedStyle(el);
          const g = document.createElement('canvas').getContext('2d');
          g.font = `${s.fontStyle} ${s.fontWeight} ${s.fontSize} ${s.fontFamily}`;
          return { text: Math.ceil(g.measureText(el.placeholder).width), room: el.clientWidth - parseFloat(s.paddingLeft) - parseFloat(s.paddingRight) };
        });
        assert.ok(fit.text <= fit.room, `the placeholder needs ${fit.text} px of ${fit.room} at ${size.width}×${size.height}`);
      }
      await page.setViewportSize({ width: 1200, height: 800 });
      await box.fill('a beach');
      await box.press('Enter');
      await page.getByRole('alert').filter({ hasText: 'Settings › Picture analysis shows what is missing' }).waitFor();
      // The words stay for another try, but the box says the grid is not their answer.
      const notRun = page.getByTestId('search-not-run');
      await notRun.waitFor();
      assert.equal(await notRun.textContent(), 'Not searched: Browse shows your photos without these words.');
      assert.equal(await box.inputValue(), 'a beach');
      assert.equal(await page.getByTestId('count').textContent(), `${(await ipc(page, 'count_photos')).body} items`);
      await shotAtPeoplesSizes(page, 'first-hour-search-not-run');
      await page.setViewportSize({ width: 1200, height: 800 });
      // Typing again takes the mark away until the next search.
      await box.fill('a beach at night');
      assert.equal(await notRun.count(), 0);
      await box.fill('');
      await box.press('Enter');

      // A filter set of a camera and a year brings back both, each with its pill.
      const left = page.locator('nav[aria-label="Filters"]');
      const section = (id) => left.locator(`section:has(> button[data-section="${id}"])`);
      const openSection = async (id) => {
        const head = left.locator(`button[data-section="${id}"]`);
        await head.waitFor();
        if ((await head.getAttribute('aria-expanded')) !== 'true') await head.click();
      };
      await openSection('when');
      await section('when').locator('button.year:has(.label:text-is("2012"))').click();
      await until(async () => (await count()) === '3 items', 'the year 2012');
      await openSection('cameras');
      await section('cameras').getByTitle('Show only the photos from Canon cameras').click();
      await until(async () => (await pills()).length === 2, 'camera and year');
      await page.getByRole('button', { name: 'Save filter set…' }).click();
      const save = page.getByRole('dialog', { name: 'Save filter set' });
      await save.getByRole('textbox', { name: 'Name:' }).fill('Canon 2012');
      await save.getByRole('button', { name: 'Save' }).click();
      await save.waitFor({ state: 'detached' });
      await page.getByRole('button', { name: 'Clear all' }).click();
      await until(async () => (await count()) === '45 items', 'everything again');
      await openSection('sets');
      await section('sets').getByRole('button', { name: /^Canon 2012/ }).click();
      await until(async () => (await count()) === '3 items', 'the set applied');
      assert.deepEqual(await pills(), ['Camera “Canon”✕', 'Showing only 2012✕']);
      await shot(page, 'first-hour-filter-set.png');
      await page.getByRole('button', { name: 'Clear camera' }).click();
      await until(async () => (await pills()).length === 1, 'the camera is off');
      assert.deepEqual(await pills(), ['Showing only 2012✕']);
      assert.equal(await count(), '3 items', 'the year still filters, and says so');
      await page.getByRole('button', { name: 'Show all dates' }).click();
      await until(async () => (await count()) === '45 items', 'all dates');
      assert.deepEqual(await pills(), []);

      // A desktop picture the desktop does not keep is a problem, never a confirmation.
      await grid.click({ button: 'right' });
      await page.getByRole('menu', { name: 'Photo' }).getByRole('menuitem', { name: 'Make this my desktop' }).click();
      const problem = page.getByRole('alert').filter({ hasText: 'The desktop would not change its picture' });
      await problem.waitFor();
      assert.match(await problem.textContent(), /the desktop's settings service did not keep the change/);
      assert.equal(await page.getByText('The desktop picture is changed.').count(), 0);
      await shot(page, 'first-hour-desktop-failed.png');
      assert.deepEqual(errors, []);
    } finally {
      await page.close();
    }
  });
});
