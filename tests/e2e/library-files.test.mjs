// The real back end serving the files of its library only as its scan finds them: after a file is
// swapped for a link to a file elsewhere, its folder for a link to a folder elsewhere, a FIFO, a
// folder or nothing, no route (grid, view, edit, face, video, poster) serves anything from outside
// the library or hangs, before a rescan and after the rescan has marked the rows missing.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { allowPageErrors, cannotRun, distBuilt, skipOrFail, until } from './harness.mjs';
import { endSession, events, ffmpeg, filesBelow, ipc, listen, makePictures, moxelBinary, scanFolders, startSession, unstartedSession } from './moxel.mjs';

const skip = cannotRun(!distBuilt() ? 'ui/dist is not built' : !moxelBinary ? 'the moxel program is not built' : false);

// What each swap leaves at a row's path, and what the routes of a photo and of a video answer then
// (before the rescan; `after` is what they answer once the rescan has been through).
const CASES = [
  { name: 'link', picture: 404, video: 404, after: { picture: 404, video: 404 } },
  { name: 'linked-folder', picture: 404, video: 404, after: { picture: 404, video: 404 } },
  // The rescan keeps the FIFO's row and hands it to the analysis, which may drop its face by then.
  { name: 'fifo', picture: 415, video: 404, after: { picture: 415, face: 'either', video: 404 } },
  { name: 'folder', picture: 415, video: 404, after: { picture: 404, video: 404 } },
  { name: 'deleted', picture: 404, video: 404, after: { picture: 404, video: 404 } },
  { name: 'plain', picture: 200, video: 206, after: { picture: 200, video: 206 } },
];

function swap(name, file, outsideFile) {
  if (name === 'link') {
    rmSync(file);
    symlinkSync(outsideFile, file);
  } else if (name === 'fifo') {
    rmSync(file);
    spawnSync('mkfifo', [file]);
  } else if (name === 'folder') {
    rmSync(file);
    mkdirSync(file);
  } else if (name === 'deleted') {
    rmSync(file);
  }
}

describe('library files swapped under the program', { skip }, () => {
  let { work, moxel, url, notReady, browser, page } = unstartedSession();
  let library;
  let outside;
  let data;

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'moxel-library-files-'));
    library = join(work, 'Pictures');
    outside = join(work, 'elsewhere');
    data = join(work, 'data');
    // No two alike, so that none is taken for a duplicate of another.
    CASES.forEach((c, i) => {
      makePictures(join(library, c.name), 1, { prefix: 'photo', first: i });
      ffmpeg(['-f', 'lavfi', '-i', 'testsrc=size=160x120:rate=10:duration=1', '-metadata', `title=${c.name}`, '-c:v', 'mpeg4', join(library, c.name, 'clip.mp4')]);
      // Other pictures and bytes under the same names elsewhere: what a link would lead to.
      makePictures(join(outside, c.name), 1, { prefix: 'photo', first: 20 + i });
      writeFileSync(join(outside, c.name, 'clip.mp4'), Buffer.alloc(20_000 + i, 'X'));
    });
    ({ moxel, url, notReady, browser } = await startSession(data));
    if (url) page = await browser.context.newPage();
    // The test asks for the media of swapped files itself: the routes refuse them, as they should
    // (and a picture opened as the page's own document has the browser ask for a favicon).
    if (page) allowPageErrors(page, { why: "a swapped file's media, refused", test: ({ text, url: of }) => /\/moxel\/|\/favicon\.ico$/.test(of) && /status of 4\d\d /.test(text) });
  });

  after(() => endSession({ page, browser, moxel, work }));

  const fetchStatus = (path, headers = {}) =>
    page.evaluate(
      async ([p, h]) => {
        const r = await fetch(p, { headers: h });
        const body = new Uint8Array(await r.arrayBuffer());
        return { status: r.status, outsideBytes: body.length > 0 && body.every((b) => b === 0x58) };
      },
      [path, headers],
    );

  it('serves no file from outside the library and answers every swap at once', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    await page.goto(url);
    await listen(page, ['scan-done']);
    await scanFolders(page, [library], CASES.length * 2);
    const rows = (await ipc(page, 'list_photos', { offset: 0, limit: 100 })).body;
    const rowOf = (name, file) => rows.find((r) => r.path === join(library, name, file));
    const made = CASES.map((c) => {
      const photo = rowOf(c.name, 'photo-00.jpg');
      const video = rowOf(c.name, 'clip.mp4');
      assert.ok(photo && video, `rows of ${c.name}: ${JSON.stringify(rows.map((r) => r.path))}`);
      const inserted = spawnSync(
        'sqlite3',
        // The program may be writing too: the tool waits its turn.
        ['-cmd', '.timeout 20000', join(data, 'moxel.db'), `INSERT INTO faces (photo_id, x, y, w, h, score, embedding) VALUES (${photo.id}, 0.2, 0.2, 0.5, 0.5, 0.9, X'00000000'); SELECT last_insert_rowid();`],
        { encoding: 'utf8' },
      );
      assert.equal(inserted.status, 0, inserted.stderr);
      return { ...c, photoId: photo.id, videoId: video.id, faceId: Number(inserted.stdout.trim()) };
    });
    // The posters the page would have stored for the videos.
    const poster = readFileSync(join(library, 'plain', 'photo-00.jpg'));
    for (const m of made) {
      const saved = await page.evaluate(
        async ([id, bytes]) => (await fetch('/ipc/save_poster', { method: 'POST', headers: { 'Content-Type': 'application/octet-stream', 'x-video-id': String(id) }, body: new Uint8Array(bytes) })).status,
        [m.videoId, [...poster]],
      );
      assert.equal(saved, 200, `poster of ${m.name}`);
    }

    for (const c of CASES) {
      if (c.name === 'linked-folder') {
        renameSync(join(library, c.name), join(work, 'moved-away'));
        symlinkSync(join(outside, c.name), join(library, c.name));
      } else {
        for (const file of ['photo-00.jpg', 'clip.mp4']) swap(c.name, join(library, c.name, file), join(outside, c.name, file));
      }
    }
    // Nothing made of the files before their swap stands in for them.
    for (const file of filesBelow(join(data, 'thumbs'))) rmSync(join(data, 'thumbs', file));

    const check = async (phase, expected) => {
      for (const m of made) {
        const want = expected(m);
        for (const route of [`grid/${m.photoId}`, `view/${m.photoId}`, `edit/${m.photoId}`, `face/${m.faceId}`]) {
          const got = await fetchStatus(`/moxel/${route}`);
          const status = route.startsWith('face/') ? (want.face ?? want.picture) : want.picture;
          if (status === 'either') assert.ok([want.picture, 404].includes(got.status), `${phase}: ${m.name} ${route}: ${got.status}`);
          else assert.equal(got.status, status, `${phase}: ${m.name} ${route}`);
        }
        const video = await fetchStatus(`/moxel/video/${m.videoId}`, { Range: 'bytes=0-' });
        assert.equal(video.status, want.video, `${phase}: ${m.name} video`);
        assert.equal(video.outsideBytes, false, `${phase}: ${m.name} video served the bytes of a file elsewhere`);
        if (phase === 'after the rescan' && want.video === 404) {
          assert.equal((await fetchStatus(`/moxel/poster/${m.videoId}`)).status, 404, `${phase}: ${m.name} poster`);
        }
      }
    };
    await check('before a rescan', (m) => m);

    const scans = (await events(page, 'scan-done')).length;
    const rescan = await ipc(page, 'scan_folders', { paths: [library] });
    assert.equal(rescan.status, 200, JSON.stringify(rescan.body));
    await until(async () => (await events(page, 'scan-done')).length > scans, 'the rescan ends');
    await check('after the rescan', (m) => m.after);
  });
});

// Root reads any file whatever its mode; run without the capabilities that let it, the program
// meets a photo of mode 000 as a user's program does.
const asRoot = process.geteuid?.() === 0;
const runner = asRoot ? ['setpriv', '--inh-caps=-dac_override,-dac_read_search', '--bounding-set=-dac_override,-dac_read_search'] : [];
const noSetpriv = asRoot && spawnSync('setpriv', ['--version']).status !== 0;

describe('a photo the program may not read', { skip: skip || (noSetpriv && 'setpriv is not installed') }, () => {
  let { work, moxel, url, notReady, browser, page } = unstartedSession();
  let library;
  let data;

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'moxel-closed-file-'));
    library = join(work, 'Pictures');
    data = join(work, 'data');
    makePictures(library, 2, { prefix: 'closed' });
    ({ moxel, url, notReady, browser } = await startSession(data, { runner }));
    if (url) page = await browser.context.newPage();
  });

  after(() => endSession({ page, browser, moxel, work }));

  it('answers its pictures as for other unreadable files, not as a fault of its own', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    await page.goto(url);
    await scanFolders(page, [library], 2);
    const rows = (await ipc(page, 'list_photos', { offset: 0, limit: 10 })).body;
    const closed = rows.find((r) => r.path === join(library, 'closed-00.jpg'));
    const open = rows.find((r) => r.path === join(library, 'closed-01.jpg'));
    assert.ok(closed && open, JSON.stringify(rows));
    chmodSync(closed.path, 0o000);
    for (const file of filesBelow(join(data, 'thumbs'))) rmSync(join(data, 'thumbs', file));
    const status = (route) => page.evaluate(async (p) => (await fetch(p)).status, `/moxel/${route}`);
    for (const kind of ['grid', 'view', 'edit']) {
      assert.equal(await status(`${kind}/${closed.id}`), 415, `${kind} of the closed photo`);
      assert.equal(await status(`${kind}/${open.id}`), 200, `${kind} of the other photo`);
    }
  });
});
