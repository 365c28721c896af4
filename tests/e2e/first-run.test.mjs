// The first run on the real back end, for what its pages hold beyond the folders: the Ask switch and
// its examples, and, while a library of 150 photos is read and analysed, the progress page's strip
// of the latest pictures and its activity panel with Pause and Retry (the models cannot be fetched:
// their table points at a closed local port), then the "still working" page.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { distBuilt, screenshotsDir, settled, shotAtPeoplesSizes, tooltipsRepeatingText, until } from './harness.mjs';
import { endSession, ffmpeg, installTestModels, moxelBinary, startSession, unstartedSession } from './moxel.mjs';

const skip = !distBuilt() ? 'ui/dist is not built' : !moxelBinary ? 'the moxel program is not built' : false;
const PHOTOS = 150;

describe('the first run', { skip }, () => {
  let { work, moxel, url, notReady, browser, page } = unstartedSession();

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'moxel-first-run-'));
    const home = join(work, 'home');
    mkdirSync(join(home, '.config'), { recursive: true });
    writeFileSync(join(home, '.config', 'user-dirs.dirs'), 'XDG_PICTURES_DIR="$HOME/Pictures"\n');
    mkdirSync(join(home, 'Pictures'), { recursive: true });
    ffmpeg(['-f', 'lavfi', '-i', 'testsrc=size=320x240:rate=25', '-frames:v', String(PHOTOS), join(home, 'Pictures', 'shot-%04d.jpg')]);
    const data = join(work, 'data');
    // The models' table as the test models give it, without the files: fetching them fails at once.
    const env = installTestModels(data);
    rmSync(join(data, 'models'), { recursive: true, force: true });
    ({ moxel, url, notReady, browser } = await startSession(data, { env: { ...env, HOME: home, XDG_CONFIG_HOME: join(home, '.config') } }));
    mkdirSync(screenshotsDir, { recursive: true });
    if (url) page = await browser.context.newPage();
  });

  after(() => endSession({ page, browser, moxel, work }));

  it('offers the Ask switch, then shows the latest pictures and the activity with Pause and Retry', async (t) => {
    if (!url) return t.skip(`the program gave no ready line: ${notReady}`);
    await page.setViewportSize({ width: 1280, height: 860 });
    await page.goto(url);
    const welcome = page.getByRole('dialog', { name: 'Welcome to Moxel' });
    // The application's icon in the strip (16 px) and beside the title (56 px), drawn.
    const icons = welcome.getByTestId('app-icon');
    await until(async () => (await icons.evaluateAll((imgs) => imgs.filter((i) => i.complete && i.naturalWidth > 0).map((i) => i.width))).join() === '16,56', 'the icon in the strip and the header');
    await shotAtPeoplesSizes(page, 'first-run-welcome');
    await page.setViewportSize({ width: 1280, height: 860 });
    await welcome.getByRole('button', { name: 'Next' }).click();
    await page.getByRole('dialog', { name: 'What Moxel enables' }).getByRole('button', { name: 'Next' }).click();

    const ask = page.getByRole('dialog', { name: 'Ask Moxel' });
    assert.equal(await ask.getByRole('listitem').count(), 3, 'three example questions');
    const on = ask.getByRole('checkbox', { name: 'Let me ask Moxel questions and have it change settings' });
    assert.ok(await on.isChecked());
    await on.uncheck();
    assert.equal(await page.evaluate(() => localStorage.getItem('askOn')), 'false');
    await page.screenshot({ path: join(screenshotsDir, 'first-run-ask.png') });
    await on.check();
    assert.equal(await page.evaluate(() => localStorage.getItem('askOn')), 'true');
    await ask.getByRole('button', { name: 'Next' }).click();

    const folders = page.getByRole('dialog', { name: 'Welcome to Moxel' });
    await folders.getByText('Where are your photos?').waitFor();
    const next = folders.getByRole('button', { name: 'Next' });
    await until(() => next.isEnabled(), 'the search ended with Pictures chosen', 40_000);
    // The folder rows' paths fit, so none carries a tooltip saying it again.
    assert.deepEqual(await tooltipsRepeatingText(page, folders), []);
    await next.click();
    const options = page.getByRole('dialog', { name: 'What Moxel does with your photos' });
    await options.getByRole('checkbox', { name: /People/ }).uncheck();
    await options.getByRole('checkbox', { name: /Auto tags/ }).check();
    await options.getByRole('button', { name: 'Start' }).click();

    const progress = page.getByRole('dialog', { name: 'Getting to know your photos' });
    await progress.waitFor();
    // The strip shows pictures as they are read.
    await until(
      async () => (await progress.locator('.latest img').evaluateAll((imgs) => imgs.filter((i) => i.complete && i.naturalWidth > 0).length)) > 0,
      'the strip shows a picture',
      60_000,
    );
    const panel = progress.getByRole('region', { name: 'What Moxel is doing' });
    await panel.waitFor();
    // The models cannot be fetched: the panel offers Retry.
    await panel.getByRole('button', { name: 'Retry' }).waitFor({ timeout: 60_000 });
    // The failure is said once, on the model row of the panel, and names the one retry button there.
    const failure = /Moxel could not download the search model/;
    const modelRow = panel.locator('.row[data-kind="models"]');
    await until(async () => failure.test((await modelRow.locator('.why').textContent().catch(() => '')) ?? ''), 'the model row says what failed');
    assert.match(await modelRow.locator('.why').textContent(), /then press Retry\.$/);
    assert.equal(await progress.getByText(failure).count(), 1, 'the failure is said once');
    assert.equal(await progress.getByRole('button', { name: /^(Retry|Try again)$/ }).count(), 1, 'one retry button');
    const waiting = progress.getByTestId('models-waiting');
    if (await waiting.count()) assert.doesNotMatch(await waiting.textContent(), /could not|Try again|Retry/);
    await page.screenshot({ path: join(screenshotsDir, 'first-run-progress.png') });
    // At 1,024 × 700 the whole page is in sight, the failed model's row to its last line, with
    // nothing cut off at the foot of the box: the failed download is the one job left by then.
    await until(async () => (await panel.locator('.row').count()) === 1, 'the failed download the one job left');
    await page.setViewportSize({ width: 1024, height: 700 });
    await settled(page);
    const fits = await progress.locator('.body').evaluate((body) => ({ content: body.scrollHeight, room: body.clientHeight }));
    assert.ok(fits.content <= fits.room, `the progress page needs ${fits.content} px where its box has ${fits.room} px at 1024×700`);
    await shotAtPeoplesSizes(page, 'first-run-progress');
    await page.setViewportSize({ width: 1280, height: 860 });
    await panel.getByRole('button', { name: 'Retry' }).click();
    // Pause acts on work that runs; when only the failed download is left it has nothing to act on.
    const pause = panel.getByRole('button', { name: 'Pause' });
    if (await pause.isEnabled()) {
      await pause.click();
      await panel.getByRole('button', { name: 'Resume' }).waitFor();
      await panel.getByRole('button', { name: 'Resume' }).click();
    } else {
      assert.equal(await pause.getAttribute('title'), 'Nothing is running to pause.');
    }

    await progress.getByRole('button', { name: 'Close' }).click();
    const still = page.getByRole('dialog', { name: 'Moxel is still working' });
    for (const text of ['What is happening', 'Preparing previews.', 'Understanding your photos.', 'Finding faces.', 'How to tell when it has finished', 'What to do next'])
      await still.getByText(text, { exact: true }).waitFor();
    // Without the search model, and with People off, the page promises nothing that cannot happen.
    await until(async () => (await still.locator('[data-feature="tags"]').getAttribute('data-state')) === 'waits', 'the page says the Auto tags wait');
    assert.match(await still.locator('[data-feature="tags"]').textContent(), /wait for the search model/);
    assert.match(await still.locator('[data-feature="faces"]').textContent(), /Off: People is turned off/);
    assert.equal(await still.getByText('disappears when everything is done', { exact: false }).count(), 0);
    assert.equal(await still.getByText('Name the people Moxel found', { exact: false }).count(), 0);
    assert.equal(await still.getByText('Pick an Auto tag', { exact: false }).count(), 0);
    await still.getByText('stays while the analysis waits for its models', { exact: false }).waitFor();
    assert.equal(await still.getByTestId('app-icon').evaluate((i) => i.complete && i.naturalWidth > 0 && i.width), 64);
    await page.screenshot({ path: join(screenshotsDir, 'first-run-still-working.png') });
    await shotAtPeoplesSizes(page, 'first-run-still-working');
    await still.getByRole('button', { name: 'Close' }).click();
    await still.waitFor({ state: 'detached' });
  });
});
