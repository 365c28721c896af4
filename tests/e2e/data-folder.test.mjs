// The program's own data folder inside a library folder, as on a Linux desktop where the user adds
// the home folder and the data folder is ~/.local/share/app.moxel.desktop: after a scan, thumbnails,
// the test models' analysis (a face crop of every photo) and a rescan, the library holds the two
// photos and nothing of the program's own files; the data folder and a folder inside it are refused
// as library folders, while the home folder that holds them was taken.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, realpathSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { cannotRun, distBuilt, skipOrFail, until } from './harness.mjs';
import { endSession, events, filesBelow, installTestModels, ipc, listen, makePictures, moxelBinary, scanFolders, startSession, unstartedSession } from './moxel.mjs';

const skip = cannotRun(!distBuilt() ? 'ui/dist is not built' : !moxelBinary ? 'the moxel program is not built' : false);

describe('the data folder inside a library folder', { skip }, () => {
  let { work, moxel, url, notReady, browser, page } = unstartedSession();
  let home;
  let data;

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'moxel-data-folder-'));
    home = join(work, 'home');
    data = join(home, '.local', 'share', 'app.moxel.desktop');
    mkdirSync(data, { recursive: true });
    makePictures(join(home, 'Pictures'), 2, { prefix: 'home' });
    const models = installTestModels(data);
    const env = { ...models, HOME: home, XDG_DATA_HOME: join(home, '.local', 'share'), XDG_CONFIG_HOME: join(home, '.config') };
    ({ moxel, url, notReady, browser } = await startSession(data, { env }));
    if (url) page = await browser.context.newPage();
  });

  after(() => endSession({ page, browser, moxel, work }));

  // Done once every photo the scans handed on is read and analysed.
  const analysed = async (page) => {
    const status = (await ipc(page, 'analysis_status')).body;
    return status.models === 'ready' && status.total >= 2 && status.done === status.total;
  };

  it('keeps the program’s own files out of the library and refuses the data folder as a library folder', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    await page.goto(url);
    await listen(page, ['scan-done']);

    const added = await ipc(page, 'add_folder', { path: home });
    assert.equal(added.status, 200, JSON.stringify(added.body));
    await scanFolders(page, [home], 2);
    await until(() => analysed(page), async () => `analysis: ${JSON.stringify((await ipc(page, 'analysis_status')).body)}`);
    const first = (await ipc(page, 'list_photos', { offset: 0, limit: 1000 })).body;
    for (const photo of first) {
      const grid = await page.evaluate(async (id) => (await fetch(`/moxel/grid/${id}`)).status, photo.id);
      assert.equal(grid, 200, `the thumbnail of ${photo.path}`);
    }
    // The program's own pictures are on disk now, inside the library folder.
    const own = filesBelow(data).filter((f) => f.endsWith('.jpg'));
    assert.ok(own.length >= 2, `thumbnails and face crops in the data folder: ${own.join(', ')}`);

    // A rescan, as the next start or a change would run one.
    const before = (await events(page, 'scan-done')).length;
    const rescan = await ipc(page, 'scan_folders', { paths: [home] });
    assert.equal(rescan.status, 200, JSON.stringify(rescan.body));
    await until(async () => (await events(page, 'scan-done')).length > before, 'the rescan ends');
    await until(() => analysed(page), async () => `analysis: ${JSON.stringify((await ipc(page, 'analysis_status')).body)}`);
    const rows = (await ipc(page, 'list_photos', { offset: 0, limit: 1000 })).body;
    assert.deepEqual(
      rows.map((r) => r.path).sort(),
      [join(home, 'Pictures', 'home-00.jpg'), join(home, 'Pictures', 'home-01.jpg')],
      'the library holds the two photos only',
    );
    assert.equal((await ipc(page, 'count_photos', {})).body, 2);
    const duplicates = (await ipc(page, 'duplicate_status')).body;
    assert.equal(duplicates.groups, 0, JSON.stringify(duplicates));

    const canonical = realpathSync(data);
    const inside = `That folder is inside Moxel's own data folder, ${canonical}, so it cannot be added as a library folder.`;
    const itself = "That is Moxel's own data folder, where it keeps its thumbnails and settings, so it cannot be added as a library folder.";
    const cases = [
      { command: 'add_folder', args: { path: data }, sentence: itself },
      { command: 'add_folder', args: { path: `${data}/` }, sentence: itself },
      { command: 'add_folder', args: { path: join(data, 'thumbs') }, sentence: inside },
      { command: 'scan_folders', args: { paths: [data] }, sentence: itself },
      { command: 'scan_folders', args: { paths: [join(data, 'inbox')] }, sentence: inside },
    ];
    for (const c of cases) {
      const refused = await ipc(page, c.command, c.args);
      assert.deepEqual({ status: refused.status, body: refused.body }, { status: 400, body: c.sentence }, `${c.command} ${JSON.stringify(c.args)}`);
    }
    const folders = (await ipc(page, 'list_folders')).body;
    assert.deepEqual(folders.map((f) => f.path), [realpathSync(home)], 'only the home folder is a library folder');
  });
});
