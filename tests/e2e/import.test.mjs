// The Import tool on the real back end: a folder of real photos and a video presented as a camera
// card by the drive stand-in is opened, some photos are picked and kept into a library folder,
// filed by date; the card stays byte for byte as it was. A zip with photos, a video, a text file,
// a nested zip and an entry that climbs out of its folder is looked into and extracted into the
// Inbox, and discarding the source removes what is left of it.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { cannotRun, distBuilt, screenshotsDir, PEOPLES_SIZES, shotAtPeoplesSizes, skipOrFail, tooltipsRepeatingText, until } from './harness.mjs';
import { endSession, events, ffmpeg, filesBelow, ipc, listen, makePictures, moxelBinary, scanFolders, setExif, sha256, startSession, stopMoxel } from './moxel.mjs';

const skip = cannotRun(!distBuilt() ? 'ui/dist is not built' : !moxelBinary ? 'the moxel program is not built' : false);

/** Every file below a folder with its SHA-256, in path order. */
function fingerprint(folder) {
  return filesBelow(folder)
    .map((file) => `${file} ${statSync(join(folder, file)).mtimeMs} ${sha256(join(folder, file))}`)
    .join('\n');
}

describe('import', { skip }, () => {
  let work;
  let card;
  let library;
  let data;
  let moxel;
  let url = null;
  let notReady = '';
  let browser;

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'moxel-import-'));
    library = join(work, 'Pictures');
    makePictures(library, 1, { prefix: 'home' });
    card = join(work, 'media', 'CARD');
    const dcim = join(card, 'DCIM', '100CANON');
    const pictures = makePictures(dcim, 4, { prefix: 'IMG', first: 5 });
    setExif(pictures[0], { DateTimeOriginal: '2024:05:18 14:22:33' });
    setExif(pictures[1], { DateTimeOriginal: '2024:05:18 15:00:00' });
    setExif(pictures[2], { DateTimeOriginal: '2023:11:02 09:10:11' });
    setExif(pictures[3], { DateTimeOriginal: '2023:11:02 09:12:00' });
    ffmpeg(['-f', 'lavfi', '-i', 'testsrc=size=160x120:rate=10', '-t', '1', '-pix_fmt', 'yuv420p', '-metadata', 'creation_time=2024-05-18T10:00:00Z', join(dcim, 'MVI_0001.mp4')]);
    data = join(work, 'data');
    mkdirSync(data, { recursive: true });
    // The drive layer's stand-in presents the folder as a mounted card with a FAT serial.
    writeFileSync(join(data, 'standin-drives.txt'), `${card}\tCARD\tABCD-1234\n`);
    ({ moxel, url, notReady, browser } = await startSession(data, { env: { MOXEL_STANDINS: 'drives' } }));
  });

  after(() => endSession({ browser, moxel, work }));

  it('keeps picked photos from a card into the library, filed by date, and leaves the card as it was', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    const before = fingerprint(card);
    const page = await browser.context.newPage();
    try {
      await page.goto(url);
      await scanFolders(page, [library], 1);

      const drives = await ipc(page, 'import_available');
      assert.deepEqual(drives.body, [{ path: card, label: 'CARD', key: 'vol:abcd1234', card: true }]);

      mkdirSync(screenshotsDir, { recursive: true });
      await page.getByRole('tab', { name: 'Import/Export' }).click();
      const from = page.getByLabel('Where to import from');
      await until(async () => (await from.locator('option', { hasText: 'CARD (camera card)' }).count()) === 1, 'the card is offered');
      await from.selectOption({ label: 'CARD (camera card)' });
      const dialog = page.getByRole('dialog', { name: 'Import photos' });
      await dialog.waitFor();
      await until(async () => (await dialog.locator('.found').textContent().catch(() => ''))?.startsWith('4 photos, 1 video'), 'the card is read', 30_000);
      await dialog.getByText('Ready').waitFor();

      const sources = (await ipc(page, 'import_sources')).body;
      assert.equal(sources.length, 1);
      assert.equal(sources[0].key, 'vol:abcd1234');
      assert.equal(sources[0].summary.new, 5);
      // Browse shows the card's new items alone; two photos are picked there with their star.
      await dialog.getByRole('button', { name: 'Browse' }).click();
      await until(async () => (await page.textContent('[data-testid="count"]').catch(() => '')) === '5 items', 'the card in Browse', 20_000);
      for (const name of ['IMG-00.jpg', 'IMG-01.jpg']) {
        const path = join(card, 'DCIM', '100CANON', name);
        await page.locator('.cell', { has: page.getByRole('button', { name: path, exact: true }) }).getByRole('button', { name: 'Pick' }).click();
      }
      await until(async () => (await ipc(page, 'import_picked_count', { source: sources[0].id })).body === 2, 'two picks');
      // The left list names the open source as the pending import, with its new items, filtered on.
      const pending = page.locator('button.row', { hasText: 'Pending import' });
      if ((await pending.count()) === 0) await page.locator('button[data-section="folders"]').click();
      await until(async () => (await pending.locator('.n').textContent().catch(() => '')) === '5', 'the pending import row');
      assert.equal(await pending.getAttribute('title'), 'Stop showing only the pending import');
      await page.screenshot({ path: join(screenshotsDir, 'import-browse.png') });
      await page.getByRole('tab', { name: 'Import/Export' }).click();
      await dialog.waitFor();
      const onlyPicked = dialog.getByLabel(/Only picked/);
      await until(async () => !(await onlyPicked.isDisabled()), 'the picked choice is offered', 10_000);
      await onlyPicked.check();
      await page.screenshot({ path: join(screenshotsDir, 'import-source.png') });
      // The page's own reads of the sources are held back from the click on: until the counts
      // after the keep come, the Import button must not be offered again for the files just kept.
      const heldReads = [];
      let holding = true;
      await page.route('**/ipc/import_sources', (route) =>
        holding && route.request().headers()['x-moxel-window'] ? heldReads.push(route) : route.continue());
      await listen(page, ['import-done']);
      const importButton = dialog.getByRole('button', { name: 'Import', exact: true });
      await importButton.click();
      await until(async () => (await events(page, 'import-done')).length === 1 && heldReads.length > 0, 'the keep has ended', 30_000);
      await page.screenshot({ path: join(screenshotsDir, 'import-ending.png') });
      assert.equal(await importButton.isDisabled(), true, 'Import is offered again before the counts are read');
      holding = false;
      for (const route of heldReads) await route.continue();
      await page.unroute('**/ipc/import_sources');
      await dialog.getByText('Imported 2 items').waitFor();
      await page.screenshot({ path: join(screenshotsDir, 'import-done.png') });
      // No tooltip of the dialog only repeats what it says, to stand over Done or the line below.
      assert.deepEqual(await tooltipsRepeatingText(page, dialog), []);

      assert.deepEqual(filesBelow(join(library, '2024')), ['2024-05-18/IMG-00.jpg', '2024-05-18/IMG-01.jpg']);
      // The kept files are scanned into the library and analysed like any other.
      await until(async () => (await ipc(page, 'count_photos', {})).body === 3, 'the kept photos are in the library', 30_000);

      await dialog.getByRole('button', { name: 'Done' }).click();
      await until(async () => (await ipc(page, 'import_sources')).body.length === 0, 'the source is closed');
      assert.equal(fingerprint(card), before, 'the card is byte for byte unchanged');
    } finally {
      await page.close();
    }
  });

  it('refuses a library folder and a file, and extracts a zip into the Inbox without escaping it', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    const page = await browser.context.newPage();
    try {
      await page.goto(url);
      const inLibrary = await ipc(page, 'import_open', { path: library, label: null });
      assert.equal(inLibrary.status, 400);
      assert.equal(inLibrary.body, `${library} is already in your library. Look at it in Browse instead.`);
      const file = await ipc(page, 'import_open', { path: join(library, 'home-00.jpg'), label: null });
      assert.equal(file.status, 400);

      const zipDir = join(work, 'zip');
      const pics = makePictures(join(zipDir, 'trip'), 4, { prefix: 'Z', first: 20 });
      ffmpeg(['-f', 'lavfi', '-i', 'testsrc=size=160x120:rate=10', '-t', '1', '-pix_fmt', 'yuv420p', join(zipDir, 'trip', 'clip.mp4')]);
      const zip = join(work, 'trip.zip');
      const script = `import zipfile\nz = zipfile.ZipFile(${JSON.stringify(zip)}, 'w')\n` +
        pics.map((p) => `z.write(${JSON.stringify(p)}, 'trip/' + ${JSON.stringify(p.split('/').pop())})\n`).join('') +
        `z.write(${JSON.stringify(join(zipDir, 'trip', 'clip.mp4'))}, 'trip/clip.mp4')\n` +
        `z.writestr('notes.txt', 'text')\nz.writestr('inner.zip', 'PK')\nz.writestr('../evil.jpg', open(${JSON.stringify(pics[0])}, 'rb').read())\nz.close()\n`;
      assert.equal(spawnSync('python3', ['-c', script]).status, 0);

      const look = (await ipc(page, 'import_zip_look', { path: zip })).body;
      assert.deepEqual(
        [look.photos, look.videos, look.other, look.archives, look.unsafe_names, look.fits],
        [4, 1, 1, 1, 1, true],
      );
      await page.getByRole('tab', { name: 'Import/Export' }).click();
      await page.getByLabel('Where to import from').selectOption({ label: 'A zip file…' });
      await page.getByLabel('Zip file:').fill(zip);
      await page.getByRole('button', { name: 'Open' }).click();
      const zipDialog = page.getByRole('dialog', { name: 'Import zip' });
      await zipDialog.getByText('4 photos and 1 video').waitFor();
      await page.screenshot({ path: join(screenshotsDir, 'import-zip-look.png') });
      await zipDialog.getByRole('button', { name: 'Extract' }).click();
      await until(async () => {
        const s = (await ipc(page, 'import_sources')).body;
        return s.length === 1 && !s[0].extracting && !s[0].scanning && s[0].summary.new === 5;
      }, 'the zip is extracted and read', 30_000);
      const inbox = join(data, 'inbox');
      const folders = readdirSync(inbox);
      assert.equal(folders.length, 1);
      assert.deepEqual(filesBelow(join(inbox, folders[0])), ['trip/Z-00.jpg', 'trip/Z-01.jpg', 'trip/Z-02.jpg', 'trip/Z-03.jpg', 'trip/clip.mp4']);
      assert.ok(!existsSync(join(data, 'evil.jpg')) && !existsSync(join(work, 'evil.jpg')), 'nothing is written outside the Inbox folder');

      const sourceDialog = page.getByRole('dialog', { name: 'Import zip' });
      await sourceDialog.getByText('Ready').waitFor();
      // The Inbox source is named once, without a tooltip saying its name again.
      assert.deepEqual(await tooltipsRepeatingText(page, sourceDialog), []);
      await sourceDialog.getByRole('button', { name: 'Cancel' }).click();
      await until(async () => (await ipc(page, 'import_sources')).body.length === 0, 'the Inbox source is discarded');
      assert.deepEqual(readdirSync(inbox), []);

      // A folder typed in is read, imported and closed with Done; at the sizes people use no tooltip on the
      // page only repeats what its element says.
      await page.getByLabel('Where to import from').selectOption({ label: 'A folder…' });
      await page.getByLabel('Folder:').fill(join(zipDir, 'trip'));
      await page.getByRole('button', { name: 'Open' }).click();
      const folderDialog = page.getByRole('dialog', { name: 'Import photos' });
      await folderDialog.getByText('Ready').waitFor();
      await folderDialog.getByRole('button', { name: 'Import', exact: true }).click();
      await folderDialog.getByText(/^Imported 5 items/).waitFor();
      await shotAtPeoplesSizes(page, 'import-folder-done');
      for (const size of PEOPLES_SIZES) {
        await page.setViewportSize(size);
        assert.deepEqual(await tooltipsRepeatingText(page), [], `at ${size.width} × ${size.height}`);
      }
      await folderDialog.getByRole('button', { name: 'Done' }).click();
      await until(async () => (await ipc(page, 'import_sources')).body.length === 0, 'the folder source is closed');
      assert.deepEqual(await tooltipsRepeatingText(page), []);
    } finally {
      await page.close();
    }
  });

  it('ends on a stop signal with nothing from a sanitizer', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    const outcome = await stopMoxel(moxel);
    const log = moxel.stderr.join('');
    assert.equal(outcome?.code, 0, log);
    assert.doesNotMatch(log, /Sanitizer|runtime error:|threads still running/, log);
  });
});
