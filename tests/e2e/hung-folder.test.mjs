// A library folder that stops answering, as an asleep network share or a hung FUSE mount does: a
// real mount whose server reads no request is put over one of two library folders between two
// runs of the program. The program still starts, Browse shows the photos, the Settings page of
// the photo folders says the folder is not connected, and commands answer; nothing stays hung
// after the test, since ending the mount's server makes every blocked look fail.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { cannotRun, distBuilt, screenshotsDir, startBrowser, until } from './harness.mjs';
import { ipc, makePictures, moxelBinary, startMoxel, stopMoxel } from './moxel.mjs';

const here = new URL('.', import.meta.url).pathname;
const canMount = existsSync('/dev/fuse') && process.getuid?.() === 0;
const skip = cannotRun(!distBuilt() ? 'ui/dist is not built' : !moxelBinary ? 'the moxel program is not built' : false) ||
  (!canMount ? 'a FUSE file system cannot be mounted here (needs /dev/fuse and root)' : false);

/** Mounts the never-answering file system on `folder`; answers the server's child once it hangs. */
async function hangFolder(folder) {
  const child = spawn('python3', [join(here, 'servers', 'hanging-mount.py'), folder], { stdio: ['ignore', 'pipe', 'pipe'] });
  const first = await new Promise((resolve) => {
    createInterface({ input: child.stdout }).once('line', resolve);
    child.once('exit', (code) => resolve(`ended with ${code}`));
  });
  if (first !== 'mounted') throw new Error(`the hanging mount could not be made: ${first}`);
  return child;
}

async function endHang(child, folder) {
  if (child && child.exitCode === null && child.signalCode === null) {
    const ended = new Promise((resolve) => child.once('exit', resolve));
    child.kill('SIGTERM');
    await ended;
  }
  // Should the server have died without unmounting, the folder is taken down here.
  if (readFileSync('/proc/self/mountinfo', 'utf8').includes(` ${folder} `)) spawnSync('umount', ['-l', folder]);
}

describe('a library folder that does not answer', { skip }, () => {
  let work;
  let data;
  let shelf;
  let asleep;
  let hang = null;
  let browser;

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'moxel-hung-'));
    shelf = join(work, 'Shelf');
    asleep = join(work, 'Asleep');
    makePictures(shelf, 3, { prefix: 'shelf', size: '96x64', first: 10 });
    makePictures(asleep, 2, { prefix: 'asleep', size: '96x64', first: 40 });
    data = join(work, 'data');
    mkdirSync(data, { recursive: true });
    browser = await startBrowser();
  });

  after(async () => {
    await browser?.close();
    await endHang(hang, asleep);
    if (work) rmSync(work, { recursive: true, force: true });
  });

  it('starts, browses, says "Not connected" and answers commands', async () => {
    mkdirSync(screenshotsDir, { recursive: true });
    // A first run while both folders answer: their photos are stored and analysed.
    let moxel = startMoxel(data);
    let page = await browser.context.newPage();
    try {
      await page.goto(await moxel.ready);
      assert.equal((await ipc(page, 'scan_folders', { paths: [asleep, shelf] })).status, 200);
      await until(async () => (await ipc(page, 'count_photos', {})).body === 5, 'both folders are scanned', 30_000);
      const ids = (await ipc(page, 'list_folders')).body.map((f) => f.id);
      await until(async () => {
        const p = (await ipc(page, 'load_progress', { folderIds: ids })).body;
        return p.hashed === 5 && p.pending + p.pending_videos === 0;
      }, 'the photos are read', 60_000);
    } finally {
      await page.close();
      await stopMoxel(moxel);
    }

    // The folder goes to sleep; the program starts again.
    hang = await hangFolder(asleep);
    const started = Date.now();
    moxel = startMoxel(data);
    const url = await moxel.ready;
    console.log(`ready ${Date.now() - started} ms after the start with a folder that does not answer`);
    page = await browser.context.newPage();
    try {
      await page.goto(url);
      // Browse: the photos of both folders are listed (the sleeping folder's rows are kept), and
      // the awake folder's pictures are drawn.
      await until(async () => (await page.textContent('[data-testid="count"]').catch(() => '')) === '5 items', 'Browse shows the library', 20_000);
      await until(
        async () => (await page.evaluate(() => [...document.querySelectorAll('.cell img')].filter((i) => i.complete && i.naturalWidth > 0).length)) >= 3,
        'the pictures are drawn',
        20_000,
      );
      await page.screenshot({ path: join(screenshotsDir, 'hung-folder-browse.png') });

      // Commands answer while the folder hangs (it is woken only once the test ends): the
      // folder's state, a refusal to add inside it, and a scan that passes it by.
      const states = (await ipc(page, 'folder_states')).body;
      const folders = (await ipc(page, 'list_folder_info')).body;
      assert.deepEqual(folders.map((f) => f.path), [asleep, shelf]);
      assert.deepEqual(states, folders.map((f, i) => ({ id: f.id, state: i === 0 ? 'disconnected' : 'ok' })));
      assert.equal((await ipc(page, 'count_photos', {})).body, 5, 'no photo of the sleeping folder is marked missing');
      const adding = await ipc(page, 'add_folder', { path: join(asleep, 'Inside') });
      assert.match(JSON.stringify(adding.body), /can't reach .*does not answer/);
      // A scan of every folder passes the sleeping one by and ends; so does the next one.
      assert.equal((await ipc(page, 'start_scan', { folderId: null, full: false })).status, 200);
      await until(async () => moxel.stderr.join('').includes(`${asleep} does not answer; it is skipped`), 'the scan passes it by', 20_000);
      await until(async () => (await ipc(page, 'start_scan', { folderId: null, full: false })).status === 200, 'the scan ends and another starts', 20_000);
      assert.equal((await ipc(page, 'count_photos', {})).body, 5);

      // Settings, Photo folders: the sleeping folder is "Not connected".
      await page.getByRole('tab', { name: 'Settings' }).click();
      await page.getByRole('navigation', { name: 'Settings pages' }).getByRole('button', { name: 'Photo folders', exact: true }).click();
      const rows = page.locator('.folders li');
      await until(async () => (await rows.count()) === 2, 'both folders are listed');
      const sleeping = rows.filter({ has: page.locator(`[title="${asleep}"]`) });
      await sleeping.getByText('Not connected').waitFor();
      assert.equal(await rows.filter({ has: page.locator(`[title="${shelf}"]`) }).locator('.note').count(), 0);
      await page.screenshot({ path: join(screenshotsDir, 'hung-folder-settings.png') });
    } finally {
      await page.close();
      // The program ends while the folder still hangs: nothing waits for the looks at it.
      const ended = await stopMoxel(moxel);
      assert.deepEqual(ended, { code: 0, signal: null }, moxel.stderr.join(''));
    }
    const log = moxel.stderr.join('');
    assert.equal(log.split(`${asleep} does not answer; it is skipped`).length - 1, 1, 'the scan says it once');
  });
});
