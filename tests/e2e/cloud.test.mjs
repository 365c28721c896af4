// Cloud folders on the real back end: a library folder inside a OneDrive sync folder holding a
// placeholder (a sparse file: a size but no blocks on disk, as a cloud client leaves it). The
// cloud-client stand-in holds the read of the placeholder as a slow download would, so the
// Processing dialog shows the wait; the details pane then says why OneDrive cannot download it.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, statSync, truncateSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { cannotRun, distBuilt, screenshotsDir, skipOrFail, until } from './harness.mjs';
import { endSession, ffmpeg, installTestModels, ipc, moxelBinary, standinCalls, startSession, stopMoxel } from './moxel.mjs';

const skip = cannotRun(!distBuilt() ? 'ui/dist is not built' : !moxelBinary ? 'the moxel program is not built' : false);

const shot = (page, name) => page.screenshot({ path: join(screenshotsDir, name) });

describe('cloud folders and cloud waits', { skip }, () => {
  let work;
  let data;
  let folder;
  let moxel;
  let url = null;
  let notReady = '';
  let browser;
  let page;
  const answers = () => join(data, 'standin-cloud.txt');

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'moxel-cloud-'));
    data = join(work, 'data');
    folder = join(work, 'home', 'OneDrive', 'Pictures');
    mkdirSync(folder, { recursive: true });
    mkdirSync(data, { recursive: true });
    ffmpeg(['-f', 'lavfi', '-i', 'testsrc=size=320x240:rate=1', '-frames:v', '1', '-update', '1', join(folder, 'local.jpg')]);
    writeFileSync(join(folder, 'placeholder.jpg'), '');
    truncateSync(join(folder, 'placeholder.jpg'), 2_500_000);
    // The client "downloads" until the test lets it go.
    writeFileSync(answers(), 'hold\n');
    ({ moxel, url, notReady, browser } = await startSession(data, { env: { ...installTestModels(data), MOXEL_STANDINS: 'cloud' } }));
    page = await browser.context.newPage();
  });

  after(() => endSession({ page, browser, moxel, work }));

  it('is a placeholder the test can make here', () => {
    assert.equal(statSync(join(folder, 'placeholder.jpg')).blocks, 0, 'truncate leaves no blocks on this file system');
  });

  it('shows the download being waited for in the Processing dialog', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    await page.goto(url);
    const scan = await ipc(page, 'scan_folders', { paths: [folder] });
    assert.equal(scan.status, 200, JSON.stringify(scan.body));
    // With a library folder there is no first run to walk through.
    await page.reload();
    await page.getByRole('tab', { name: 'Browse' }).waitFor();
    await page.getByRole('menuitem', { name: 'View' }).click();
    await page.getByRole('menu', { name: 'View' }).getByRole('menuitem', { name: 'Show Processing' }).click();
    const dialog = page.getByTestId('processing-dialog');
    await dialog.waitFor();

    const row = dialog.locator('.row[data-kind="cloud_wait"]');
    await row.waitFor();
    assert.equal(await row.locator('b').textContent(), 'Waiting for your cloud drive');
    await until(async () => ((await row.textContent()) ?? '').includes('placeholder.jpg'), 'the file waited for is listed', 10_000);
    assert.equal(await row.getByRole('img').getAttribute('aria-label'), 'Fetching files from OneDrive to this computer');
    const snapshot = await ipc(page, 'activity_snapshot');
    const wait = snapshot.body.tasks.find((task) => task.kind === 'cloud_wait');
    assert.ok(wait, JSON.stringify(snapshot.body));
    assert.equal(wait.total, 1);
    assert.equal(wait.done, 0);
    assert.equal(wait.bytes_total, 2_500_000);
    assert.deepEqual(
      wait.items.map((item) => [item.name, item.bytes, item.source]),
      [['placeholder.jpg', 2_500_000, 'onedrive']],
    );
    await shot(page, 'cloud-wait.png');

    // The download ends: the wait is counted done and the row leaves the list of running jobs. The
    // placeholder stays sparse here, so a later reader (the duplicate hasher) may count a second
    // download of it, when the first has already ended; every download begun must then have ended.
    writeFileSync(answers(), '');
    await until(async () => (await ipc(page, 'count_photos')).body === 2, 'both files stored', 30_000);
    await until(async () => {
      const after = await ipc(page, 'activity_snapshot');
      const tasks = [...after.body.tasks, ...after.body.finished].filter((task) => task.kind === 'cloud_wait');
      return tasks.some((task) => task.total >= 1 && task.done === task.total && task.state === 'done');
    }, 'the wait counted as ended', 10_000);
    await page.getByRole('button', { name: 'Close' }).last().click();
  });

  it('says in the details pane why OneDrive cannot download the placeholder', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    await page.reload();
    const cell = (name) => page.locator(`.cell button.face[aria-label*="${name}"]`);
    await until(async () => (await page.locator('.cell button.face').count()) === 2, 'two items listed', 30_000);
    const details = page.getByRole('complementary', { name: 'Details' });
    const cloudLine = () => details.locator('dt:text-is("Cloud") + dd');
    // A click that lands while the page is still taking in its listing after the reload can be
    // lost: the cell is clicked again until the pane names it.
    const select = async (name) => {
      await until(async () => {
        const shown = await details.locator('h3').textContent({ timeout: 2_000 }).catch(() => null);
        if (shown === name) return true;
        await cell(name).click();
        return false;
      }, `details of ${name}`);
    };

    await select('local.jpg');
    await until(async () => ((await cloudLine().textContent().catch(() => '')) ?? '').trim() === 'OneDrive', 'a downloaded OneDrive file');

    await select('placeholder.jpg');
    await until(async () => ((await cloudLine().textContent().catch(() => '')) ?? '').includes('OneDrive, not downloaded'), 'the Cloud line');
    await until(
      async () =>
        (await details.getByRole('alert').textContent().catch(() => '')) ===
        'OneDrive is not running on this computer, so it cannot download this file. Start OneDrive and try again.',
      'the not-running sentence',
    );
    await shot(page, 'cloud-details.png');

    writeFileSync(answers(), 'running\n');
    await select('local.jpg');
    await select('placeholder.jpg');
    await until(
      async () =>
        (await details.getByRole('alert').textContent().catch(() => '')) ===
        'OneDrive is not signed in for this folder, so it cannot download this file. Sign in to OneDrive and try again.',
      'the not-signed-in sentence',
    );

    writeFileSync(answers(), `running\nfolder ${join(work, 'home', 'OneDrive')}/\n`);
    await select('local.jpg');
    await select('placeholder.jpg');
    await until(async () => ((await cloudLine().textContent().catch(() => '')) ?? '').trim() === 'OneDrive, not downloaded', 'no sentence once signed in');
    assert.equal(await details.getByRole('alert').count(), 0);

    const calls = standinCalls(data)
      .filter((call) => call.facility === 'cloud')
      .map((call) => call.call);
    // The client is asked only about the placeholder, and its folders only once it runs.
    assert.equal(calls[0], 'onedrive_running');
    assert.ok(calls.includes('onedrive_user_folders'), calls.join(', '));
    assert.ok(calls.filter((c) => c === 'onedrive_user_folders').length < calls.filter((c) => c === 'onedrive_running').length, calls.join(', '));
  });

  it('ends on a stop signal with status 0 and nothing from a sanitizer', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    const { code, signal } = await stopMoxel(moxel);
    const log = moxel.stderr.join('');
    assert.equal(code, 0, `moxel ended with ${code ?? signal}: ${log}`);
    assert.doesNotMatch(log, /Sanitizer|runtime error:|threads still running/, log);
  });
});
