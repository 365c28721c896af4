// Export and the sync folder on the real back end: real photos and a video are exported through the
// Export tool to a folder and by command to a zip; the copies are the originals byte for byte,
// named and foldered by the plan, with the list file; a large export is stopped and leaves nothing
// half-written under a final name; a file already in the destination is never replaced. Then a
// sync folder is chosen in the Sync tool, a folder feeds it and every non-private photo is copied
// in once, filed by year and date.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync, appendFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { cannotRun, distBuilt, screenshotsDir, shotAtPeoplesSizes, skipOrFail, until } from './harness.mjs';
import { endSession, events, ffmpeg, filesBelow, ipc, listen, makePictures, moxelBinary, scanFolders, setExif, sha256 as sha, startSession } from './moxel.mjs';

const skip = cannotRun(!distBuilt() ? 'ui/dist is not built' : !moxelBinary ? 'the moxel program is not built' : false);

/** The names, methods and bytes of a zip's entries, read by Python's zipfile (a reader of its own). */
function zipEntries(zip) {
  const script = `
import json, sys, zipfile, hashlib
z = zipfile.ZipFile(sys.argv[1])
print(json.dumps([{"name": i.filename, "method": i.compress_type, "utf8": bool(i.flag_bits & 0x800),
  "date": list(i.date_time), "sha": hashlib.sha256(z.read(i)).hexdigest(),
  "text": z.read(i).decode() if i.filename.endswith(".csv") else None} for i in z.infolist()]))`;
  const run = spawnSync('python3', ['-c', script, zip], { encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  return JSON.parse(run.stdout);
}


describe('export and sync', { skip }, () => {
  let work;
  let library;
  let data;
  let moxel;
  let url = null;
  let notReady = '';
  let browser;
  let photos;
  let video;
  let big;

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'moxel-export-'));
    library = join(work, 'Pictures');
    photos = makePictures(join(library, 'Trip'), 3, { prefix: 'IMG' });
    setExif(photos[0], { DateTimeOriginal: '2024:05:18 14:22:33' });
    setExif(photos[1], { DateTimeOriginal: '2024:05:19 09:00:00' });
    setExif(photos[2], { DateTimeOriginal: '2023:11:02 09:10:11' });
    video = join(library, 'Trip', 'MVI_0001.mp4');
    ffmpeg(['-f', 'lavfi', '-i', 'testsrc=size=160x120:rate=10', '-t', '1', '-pix_fmt', 'yuv420p', '-metadata', 'creation_time=2024-05-18T10:00:00Z', video]);
    // A large photo: a real picture with 120 MB after its end, which readers of the picture ignore.
    big = makePictures(join(library, 'Big'), 1, { prefix: 'LARGE' })[0];
    setExif(big, { DateTimeOriginal: '2022:01:01 12:00:00' });
    for (let i = 0; i < 12; i++) appendFileSync(big, randomBytes(10 << 20));
    data = join(work, 'data');
    mkdirSync(data, { recursive: true });
    ({ moxel, url, notReady, browser } = await startSession(data, { env: { MOXEL_STANDINS: 'files' } }));
  });

  after(() => endSession({ browser, moxel, work }));

  it('exports to a folder with the tool and to a zip, stops a large export and never replaces a file', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    const page = await browser.context.newPage();
    try {
      await page.goto(url);
      await listen(page, ['export-progress', 'export-done', 'master-copy-done']);
      await scanFolders(page, [library], 5, 60_000);
      const rows = (await ipc(page, 'list_photos', { offset: 0, limit: 50 })).body;
      const byName = Object.fromEntries(rows.map((r) => [basename(r.path), r]));
      const small = [...photos, video].map((p) => byName[basename(p)].id);

      const opts = { size: 'original', to_jpg: false, names: 'keep', layout: 'year-date', include_private: false, include_hidden: false, list_file: true };
      const blank = await ipc(page, 'export_run', { ids: small, opts, to: { kind: 'folder', path: '   ' } });
      assert.equal(blank.status, 400);
      assert.equal(blank.body, 'Choose where to save the export.');

      // The tool: the library's photos (Browse shows all of them) into a new folder.
      const outParent = join(work, 'Exports');
      mkdirSync(join(outParent, 'Trip out', '2024', '2024-05-18'), { recursive: true });
      const theirs = join(outParent, 'Trip out', '2024', '2024-05-18', basename(photos[0]));
      writeFileSync(theirs, 'the user\'s own file');
      await page.getByRole('tab', { name: 'Import/Export' }).click();
      await page.getByRole('navigation', { name: 'Tools' }).getByRole('button', { name: 'Export' }).click();
      await page.getByLabel('Save in:').fill(outParent);
      await page.getByLabel('Folder name:').fill('Trip out');
      await until(async () => (await page.getByTestId('export-status').textContent()).includes('5 items, about'), 'the estimate', 20_000);
      // Ticked once the tool stands, and the estimate says it took: a click that landed while the
      // tool was still coming up was once lost, and the export then wrote no list.
      await page.getByLabel('A list of the photos (moxel-list.csv)').check();
      await until(async () => (await page.getByTestId('export-status').textContent()).includes('plus the list file'), 'the list file in the estimate', 20_000);
      mkdirSync(screenshotsDir, { recursive: true });
      await page.screenshot({ path: join(screenshotsDir, 'export-form.png') });
      await page.locator('.export-tool').getByRole('button', { name: 'Export', exact: true }).click();
      const dialog = page.getByRole('dialog', { name: 'Export complete' });
      await dialog.waitFor({ timeout: 60_000 });
      await page.screenshot({ path: join(screenshotsDir, 'export-done.png') });
      const out = join(outParent, 'Trip out');
      const written = filesBelow(out);
      assert.deepEqual(written, [
        '2022/2022-01-01/LARGE-00.jpg',
        '2023/2023-11-02/IMG-02.jpg',
        '2024/2024-05-18/IMG-00-1.jpg',
        '2024/2024-05-18/IMG-00.jpg',
        '2024/2024-05-18/MVI_0001.mp4',
        '2024/2024-05-19/IMG-01.jpg',
        'moxel-list.csv',
      ]);
      assert.equal(readFileSync(theirs, 'utf8'), 'the user\'s own file', 'a file already there is never replaced');
      assert.equal(sha(join(out, '2024/2024-05-18/IMG-00-1.jpg')), sha(photos[0]));
      assert.equal(sha(join(out, '2024/2024-05-18/MVI_0001.mp4')), sha(video));
      assert.equal(sha(join(out, '2022/2022-01-01/LARGE-00.jpg')), sha(big));
      const list = readFileSync(join(out, 'moxel-list.csv'), 'utf8');
      assert.ok(list.startsWith('file,folder,taken,latitude,longitude,tags,people\r\n'), list);
      assert.ok(list.includes(`2024/2024-05-18/IMG-00.jpg,${join(library, 'Trip')},2024-05-18 14:22:33,,,,\r\n`), list);
      assert.ok((await events(page, 'export-done')).length === 1);
      assert.ok((await events(page, 'export-progress')).length >= 1);
      // Show folder hands the export to the file manager (its stand-in records the call).
      await dialog.getByRole('button', { name: 'Show folder' }).click();
      const shown = () => (existsSync(join(data, 'standin-calls.jsonl')) ? readFileSync(join(data, 'standin-calls.jsonl'), 'utf8') : '');
      await until(async () => shown().includes('"show"'), 'the file manager is asked');
      assert.deepEqual(JSON.parse(shown().trim().split('\n').pop()), { facility: 'files', call: 'show', arguments: [out] });
      await dialog.getByRole('button', { name: 'Done' }).click();

      // A zip of the small items, with tags that need quoting in the list.
      await page.evaluate(() => { window.__events = []; });
      assert.equal((await ipc(page, 'tag_photos', { ids: [small[0]], tag: 'a,b; q"x' })).status, 200);
      const zip = join(work, 'Zips', 'trip.zip');
      const zipRun = await ipc(page, 'export_run', { ids: small, opts: { ...opts, layout: 'flat' }, to: { kind: 'zip', path: zip } });
      assert.equal(zipRun.status, 200, JSON.stringify(zipRun.body));
      await until(async () => (await events(page, 'export-done')).length === 1, 'the zip export ends', 30_000);
      const [zipDone] = await events(page, 'export-done');
      assert.equal(zipDone.error, null);
      assert.equal(zipDone.report.exported, 4);
      assert.deepEqual(filesBelow(join(work, 'Zips')), ['trip.zip']);
      const entries = zipEntries(zip);
      assert.deepEqual(entries.map((e) => e.name), ['IMG-00.jpg', 'IMG-01.jpg', 'IMG-02.jpg', 'MVI_0001.mp4', 'moxel-list.csv']);
      assert.deepEqual(entries.map((e) => e.method), [0, 0, 0, 0, 8]);
      assert.ok(entries.every((e) => e.utf8 && e.date.join('-') === '1980-1-1-0-0-0'));
      assert.equal(entries[0].sha, sha(photos[0]));
      assert.equal(entries[3].sha, sha(video));
      assert.ok(entries[4].text.includes(`IMG-00.jpg,${join(library, 'Trip')},2024-05-18 14:22:33,,,"a,b; q""x",\r\n`), entries[4].text);
      const again = await ipc(page, 'export_run', { ids: small, opts, to: { kind: 'zip', path: zip } });
      assert.equal(again.body, 'A file with that name is already there. Type another name for the zip file.');

      // A large export stopped at once, to a folder and to a zip: nothing half-written stays.
      // Each kind has a parent folder of its own, so what one run left is never read as the other's.
      for (const kind of ['folder', 'zip']) {
        await page.evaluate(() => { window.__events = []; });
        const parent = join(work, `Stopped ${kind}`);
        const target = join(parent, kind === 'zip' ? 'big.zip' : 'big');
        const run = await ipc(page, 'export_run', { ids: [byName['LARGE-00.jpg'].id, ...small], opts, to: { kind, path: target } });
        assert.equal(run.status, 200, JSON.stringify(run.body));
        assert.equal((await ipc(page, 'export_stop')).status, 200);
        await until(async () => (await events(page, 'export-done')).length === 1, 'the stopped export ends', 30_000);
        const [stopped] = await events(page, 'export-done');
        if (!stopped.report.stopped) {
          // The stop came after the last copy was under way, and the export ended whole.
          assert.equal(stopped.error, null);
          assert.equal(stopped.report.exported, 1 + small.length, JSON.stringify(stopped.report));
          continue;
        }
        const left = existsSync(parent) ? filesBelow(parent) : [];
        assert.ok(left.every((f) => !f.endsWith('.part') && !f.endsWith('.zip')), left.join(', '));
        // A stopped zip leaves nothing; a stopped folder keeps only whole copies, and no list of them.
        if (kind === 'zip') assert.deepEqual(left, []);
        for (const f of left) {
          const source = [...photos, video, big].find((p) => basename(p) === basename(f));
          assert.ok(source, `${f} is one of the exported photos`);
          assert.equal(sha(join(parent, f)), sha(source), `${f} is whole`);
        }
      }
    } finally {
      await page.close();
    }
  });

  it('copies every non-private photo of the feeding folder into the sync folder once, filed by date', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    const page = await browser.context.newPage();
    try {
      await page.goto(url);
      await listen(page, ['master-copy-done']);
      const none = await ipc(page, 'copy_to_master');
      assert.equal(none.status, 200);
      await until(async () => (await events(page, 'master-copy-done')).length === 1, 'the run without a folder ends');
      const status = (await ipc(page, 'master_copy_status')).body;
      assert.equal(status.last.paused, 'there is no sync folder');

      const rows = (await ipc(page, 'list_photos', { offset: 0, limit: 50 })).body;
      const secret = rows.find((r) => basename(r.path) === 'IMG-01.jpg');
      assert.equal((await ipc(page, 'make_private', { ids: [secret.id] })).body, 1);
      const sync = join(work, 'Family drive');
      mkdirSync(sync, { recursive: true });
      assert.equal((await ipc(page, 'scan_folders', { paths: [sync] })).status, 200);

      await page.getByRole('tab', { name: 'Import/Export' }).click();
      await page.getByRole('navigation', { name: 'Tools' }).getByRole('button', { name: 'Sync' }).click();
      await page.getByLabel('Sync folder:').selectOption({ label: sync });
      await page.getByLabel('Subfolder:').fill('Moxel copies');
      await page.getByLabel('Subfolder:').press('Enter');
      await page.getByRole('checkbox', { name: library }).check();
      await until(async () => (await page.getByTestId('sync-status').textContent()).startsWith('4 items are waiting'), 'the waiting count', 20_000);
      await page.screenshot({ path: join(screenshotsDir, 'sync-ready.png') });
      await page.getByRole('button', { name: 'Sync now' }).click();
      await until(async () => (await events(page, 'master-copy-done')).length === 2, 'the copy ends', 60_000);
      const [, report] = await events(page, 'master-copy-done');
      assert.equal(report.copied, 4);
      assert.equal(report.failed, 0);
      assert.equal(report.paused, null);
      const root = join(sync, 'Moxel copies');
      assert.deepEqual(filesBelow(root), [
        '.moxel-sync',
        '2022/2022-01-01/LARGE-00.jpg',
        '2023/2023-11-02/IMG-02.jpg',
        '2024/2024-05-18/IMG-00.jpg',
        '2024/2024-05-18/MVI_0001.mp4',
      ]);
      assert.equal(sha(join(root, '2024/2024-05-18/IMG-00.jpg')), sha(photos[0]));
      await until(async () => (await page.getByTestId('sync-last').textContent().catch(() => '')).startsWith('Last sync: 4 synced'), 'the report line', 20_000);
      await page.screenshot({ path: join(screenshotsDir, 'sync-done.png') });

      // Again: nothing new is copied.
      assert.equal((await ipc(page, 'copy_to_master')).status, 200);
      await until(async () => (await events(page, 'master-copy-done')).length === 3, 'the second run ends', 30_000);
      const second = (await events(page, 'master-copy-done'))[2];
      assert.equal(second.copied, 0);
      assert.equal(filesBelow(root).length, 5);
      assert.equal((await ipc(page, 'master_copy_status')).body.pending, 0);
    } finally {
      await page.close();
    }
  });
  it('asks for the estimate again once an export has ended, so the form knows the zip is there', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    const page = await browser.context.newPage();
    try {
      await page.setViewportSize({ width: 1024, height: 700 });
      await page.goto(url);
      const rows = (await ipc(page, 'list_photos', { offset: 0, limit: 50 })).body;
      const two = rows.filter((r) => /IMG-0[02]\.jpg$/.test(r.path)).map((r) => r.id);
      await ipc(page, 'clear_picks');
      await ipc(page, 'pick_many', { ids: two });
      await page.reload();
      await page.getByRole('tab', { name: 'Import/Export' }).click();
      await page.getByRole('navigation', { name: 'Tools' }).getByRole('button', { name: 'Export' }).click();
      await page.getByTestId('working-on').getByRole('button', { name: /Picked/ }).click();
      const parent = join(work, 'Zipped');
      mkdirSync(parent, { recursive: true });
      await page.getByLabel('A zip file').check();
      await page.getByLabel('Save in:').fill(parent);
      await page.getByLabel('File name:').fill('two');
      const status = () => page.getByTestId('export-status').textContent();
      await until(async () => (await status()).includes('2 items, about'), async () => `the estimate: "${await status()}"`, 20_000);
      const exportButton = page.locator('.export-tool').getByRole('button', { name: 'Export', exact: true });
      await exportButton.click();
      const dialog = page.getByRole('dialog', { name: 'Export complete' });
      await dialog.waitFor({ timeout: 60_000 });
      assert.deepEqual(filesBelow(parent), ['two.zip']);
      await dialog.getByRole('button', { name: 'Done' }).click();
      // The form now says the zip is there before Export is pressed, and Export waits for a new name.
      const taken = 'A file with that name is already there. Type another name for the zip file.';
      await until(async () => (await status()).includes(taken), async () => `the form after the export: "${await status()}"`);
      assert.ok(await exportButton.isDisabled());
      assert.equal(await exportButton.getAttribute('title'), taken);
      assert.equal(await page.locator('.export-tool').getByText('will be exported').count(), 0);
      await shotAtPeoplesSizes(page, 'export-after-zip');
      await ipc(page, 'clear_picks');
    } finally {
      await page.close();
    }
  });
});
