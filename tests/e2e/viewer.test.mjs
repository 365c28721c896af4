// The viewer, the menus and the Processing pill on the real back end: `moxel --headless` on a
// library of real photos and videos (MP4, MOV, one with a rotation tag) made by ffmpeg.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { allowPageErrors, cannotRun, distBuilt, onTop, PROGRAM_STOPPED, readableNotice as readableOver, refuse, screenshotsDir, settled, skipOrFail, until } from './harness.mjs';
import { ffmpeg, installTestModels, ipc, moxelBinary, openPopout, scanFolders, startSession, stopMoxel, unstartedSession } from './moxel.mjs';

const skip = cannotRun(!distBuilt() ? 'ui/dist is not built' : !moxelBinary ? 'the moxel program is not built' : false);

/** Four small photos, one 24-megapixel photo and three clips at 30 fps. */
function makeLibrary(folder) {
  mkdirSync(folder, { recursive: true });
  for (let i = 0; i < 4; i++) {
    ffmpeg(['-f', 'lavfi', '-i', 'testsrc=size=640x480:rate=1', '-ss', String(i), '-frames:v', '1', '-update', '1', join(folder, `photo-${i}.jpg`)]);
  }
  ffmpeg(['-f', 'lavfi', '-i', 'testsrc2=size=6000x4000:rate=1', '-frames:v', '1', '-update', '1', '-q:v', '3', join(folder, 'big.jpg')]);
  const clip = (name, extra = []) =>
    ffmpeg(['-f', 'lavfi', '-i', 'testsrc=size=320x240:rate=30:duration=4', '-c:v', 'libx264', '-pix_fmt', 'yuv420p', ...extra, join(folder, name)]);
  clip('clip.mp4');
  clip('clip.mov');
  // A copy of the first clip with a quarter turn in its track: only a remux writes the turn (an
  // encode drops it, and would make a second copy of the same bytes).
  ffmpeg(['-i', join(folder, 'clip.mp4'), '-c', 'copy', '-metadata:s:v:0', 'rotate=90', join(folder, 'turned.mp4')]);
}

/** Many small distinct pictures in one ffmpeg run. */
function makeBulk(folder, count) {
  mkdirSync(folder, { recursive: true });
  ffmpeg(['-f', 'lavfi', '-i', `testsrc=size=160x120:rate=25`, '-frames:v', String(count), join(folder, 'bulk-%04d.jpg')]);
}

const shot = (page, name) => page.screenshot({ path: join(screenshotsDir, name) });

describe('viewer, menus and processing on the real back end', { skip }, () => {
  let { work, moxel, url, notReady, browser, page } = unstartedSession();
  let rows = [];
  const TOTAL = 8;

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'moxel-viewer-'));
    makeLibrary(join(work, 'Pictures'));
    makeBulk(join(work, 'Bulk'), 600);
    const data = join(work, 'data');
    let env = {};
    try {
      env = installTestModels(data);
    } catch {
      // Without the test models the analysis reports its models failing, which the pill shows too.
    }
    ({ moxel, url, notReady, browser } = await startSession(data, { env }));
    page = await browser.context.newPage();
  });

  after(async () => {
    await page?.close();
    await browser?.close();
    await stopMoxel(moxel);
    if (work) rmSync(work, { recursive: true, force: true });
  });

  const cell = (p) => page.locator(`button.face[data-position="${p}"]`);
  // A test that failed with the viewer open leaves it to the next one closed.
  const closeViewer = async () => {
    for (let i = 0; i < 3 && (await page.getByTestId('viewer').count()) > 0; i++) await page.keyboard.press('Escape');
  };
  const positionOf = (name) => rows.findIndex((r) => r.path.endsWith(`/${name}`));

  it('every video gets its poster in the grid after one visit, and the poster route serves it', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    await page.goto(url);
    await page.getByRole('tab', { name: 'Browse' }).waitFor();
    await scanFolders(page, [join(work, 'Pictures')], TOTAL, 60_000);
    await page.reload();
    await until(async () => (await page.textContent('[data-testid="count"]').catch(() => '')) === `${TOTAL} items`, 'listed', 30_000);
    rows = (await ipc(page, 'list_photos', { offset: 0, limit: 50, order: 'newest', folderId: null, kind: null, bounds: null, maxId: null, since: null, until: null, search: false })).body;
    assert.equal(rows.length, TOTAL);
    for (const name of ['clip.mp4', 'clip.mov', 'turned.mp4']) {
      const at = positionOf(name);
      await until(async () => cell(at).locator('img').evaluate((img) => img.complete && img.naturalWidth > 0).catch(() => false), `poster of ${name}`, 30_000);
      const row = rows[at];
      const served = await page.evaluate(async (p) => {
        const r = await fetch(p);
        return { status: r.status, type: r.headers.get('content-type'), size: (await r.arrayBuffer()).byteLength };
      }, `/moxel/poster/${row.id}?v=${row.mtime}-${row.size}`);
      assert.equal(served.status, 200, name);
      assert.match(served.type ?? '', /image\/jpeg/);
      assert.ok(served.size > 100);
    }
    const posters = readdirSync(join(work, 'data', 'posters')).filter((f) => f.endsWith('.jpg'));
    assert.ok(posters.length >= 3, posters.join(','));
  });

  it('save_poster refuses bytes that are not a sane JPEG and stores nothing', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    const video = rows[positionOf('clip.mp4')];
    const photo = rows[positionOf('photo-0.jpg')];
    const before = readdirSync(join(work, 'data', 'posters')).sort();
    const send = (id, bytes) =>
      page.evaluate(
        async ([i, b]) => {
          const r = await fetch('/ipc/save_poster', { method: 'POST', headers: { 'Content-Type': 'application/octet-stream', 'x-video-id': String(i) }, body: new Uint8Array(b) });
          return { status: r.status, body: await r.json() };
        },
        [id, bytes],
      );
    assert.deepEqual(await send(video.id, [0x89, 0x50, 0x4e, 0x47, 1, 2, 3]), { status: 400, body: 'poster is not a JPEG' });
    assert.deepEqual(await send(video.id, [0xff, 0xd8, 0xff, 0xe0, 0, 4]), { status: 400, body: 'poster is not a readable JPEG' });
    assert.deepEqual(await send(photo.id, [0xff, 0xd8, 0xff, 0xd9]), { status: 400, body: 'not a video' });
    // What a page that cannot decode a video draws: a 1 x 1 picture, which would stand for it for good.
    const dot = await page.evaluate(async () => {
      const canvas = Object.assign(document.createElement('canvas'), { width: 1, height: 1 });
      const blob = await new Promise((done) => canvas.toBlob(done, 'image/jpeg', 0.8));
      return [...new Uint8Array(await blob.arrayBuffer())];
    });
    assert.deepEqual(await send(video.id, dot), { status: 400, body: 'poster is too small to be a frame of the video (under 16 pixels on a side)' });
    assert.deepEqual(readdirSync(join(work, 'data', 'posters')).sort(), before);
  });

  it('the context menu of a grid item shows the photo entries', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    await closeViewer();
    await cell(positionOf('photo-1.jpg')).click({ button: 'right' });
    const menu = page.getByRole('menu', { name: 'Photo' });
    await menu.waitFor();
    assert.deepEqual(await menu.getByRole('menuitem').allTextContents().then((l) => l.map((s) => s.trim())), [
      'Open', 'Pick', 'Email…', 'Print…', 'Copy', 'Copy image', 'Copy path', 'Show in folder',
      'Make this my desktop', 'Make this my lock screen', 'Hide',
    ]);
    await page.keyboard.press('Escape');
    await cell(positionOf('clip.mp4')).click({ button: 'right' });
    await menu.waitFor();
    const video = await menu.getByRole('menuitem').allTextContents().then((l) => l.map((s) => s.trim()));
    assert.deepEqual(video, ['Open', 'Open in the default player', 'Pick', 'Email…', 'Print…', 'Copy', 'Copy path', 'Show in folder', 'Hide']);
    await menu.getByRole('menuitem', { name: 'Pick' }).click();
    await until(async () => (await page.getByTestId('picked-count').textContent().catch(() => ''))?.includes('1'), 'picked from the menu');
    await page.getByRole('button', { name: 'Clear' }).click();
  });

  it('keeps the date and place clear of the enlarged Pick button, and names the keys of its counter', async (t) => {
    if (!url) return t.skip(`the program gave no ready line: ${notReady}`);
    await closeViewer();
    const at = positionOf('big.jpg');
    await cell(at).dblclick();
    const viewer = page.getByTestId('viewer');
    await page.waitForFunction((id) => {
      const img = document.querySelector(`img[data-testid="viewer-photo"][data-id="${id}"]`);
      return img && img.complete && img.naturalWidth > 0;
    }, rows[at].id);
    const pick = viewer.getByRole('button', { name: 'Pick', exact: true });
    const caption = viewer.getByTestId('viewer-caption');
    // The wide picture fills the width, so its corner, and the Pick button scaled up there, is at the top left.
    await until(async () => {
      const [p, c] = [await pick.boundingBox(), await caption.boundingBox()];
      const meets = p && c && p.x < c.x + c.width && p.x + p.width > c.x && p.y < c.y + c.height && p.y + p.height > c.y;
      return p && c && p.width > 60 && !meets;
    }, 'the caption stands clear of the enlarged Pick button');
    const counter = viewer.getByTestId('viewer-counter').locator('..');
    assert.deepEqual(await counter.locator('.key-word').allTextContents(), ['browse', 'close']);
    await shot(page, 'viewer-caption-and-counter.png');
    await page.keyboard.press('Escape');
  });

  it('opens a photo, steps with the keys, shows its context menu and closes', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    await closeViewer();
    const at = positionOf('photo-2.jpg');
    await cell(at).dblclick();
    const counter = page.getByTestId('viewer-counter');
    await until(async () => (await counter.textContent()) === `${at + 1} / ${TOTAL}`, 'counter');
    await page.locator(`img[data-testid="viewer-photo"][data-id="${rows[at].id}"]`).waitFor();
    // The photo's place in the grid follows the files' times, so it may be the last one: then the
    // keys step back first and forward again.
    const [away, back, by] = at + 1 < TOTAL ? ['ArrowRight', 'ArrowLeft', 1] : ['ArrowLeft', 'ArrowRight', -1];
    await page.keyboard.press(away);
    await until(async () => (await counter.textContent()) === `${at + 1 + by} / ${TOTAL}`, 'stepped away');
    await page.keyboard.press(back);
    await until(async () => (await counter.textContent()) === `${at + 1} / ${TOTAL}`, 'stepped back');
    await page.locator(`img[data-testid="viewer-photo"][data-id="${rows[at].id}"]`).waitFor();
    assert.equal(await page.getByTestId('filmstrip').locator('button').count(), Math.min(TOTAL, at + 7) - Math.max(0, at - 6));
    await shot(page, 'viewer-photo.png');
    await page.getByTestId('viewer').locator('.stage').click({ button: 'right', position: { x: 300, y: 300 } });
    const menu = page.getByRole('menu', { name: 'Photo' });
    await menu.waitFor();
    assert.deepEqual((await menu.getByRole('menuitem').allTextContents()).map((s) => s.trim()), [
      'Open', 'Pick', 'Email…', 'Print…', 'Copy', 'Copy image', 'Copy path', 'Show in folder',
      'Make this my desktop', 'Make this my lock screen', 'Hide',
    ]);
    await page.keyboard.press('Escape');
    await until(async () => (await menu.count()) === 0, 'menu closed');
    await page.keyboard.press('Escape');
    await until(async () => (await page.getByTestId('viewer').count()) === 0, 'viewer closed');
  });

  it('plays a video, pauses and steps one frame at its frame rate', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    await closeViewer();
    const at = positionOf('clip.mp4');
    await cell(at).dblclick();
    const video = page.getByTestId('viewer-video');
    await video.waitFor();
    await until(() => video.evaluate((v) => !v.paused && v.currentTime > 0.6), 'playing', 20_000);
    await video.evaluate((v) => v.pause());
    const position = page.getByTestId('frame-position');
    await position.waitFor();
    const read = async () => {
      const text = (await position.textContent()) ?? '';
      const m = /^(\d+):(\d\d)\.(\d\d\d) · frame ([\d,]+)$/.exec(text);
      assert.ok(m, text);
      return { text, time: Number(m[1]) * 60 + Number(m[2]) + Number(m[3]) / 1000, frame: Number(m[4].replace(/,/g, '')) };
    };
    await page.getByRole('button', { name: 'Forward one frame' }).click();
    await until(async () => Math.abs((await video.evaluate((v) => v.currentTime)) - ((await read()).frame + 0.5) / 30) < 0.002, 'seeked to a frame middle');
    const first = await read();
    await page.keyboard.press('.');
    // The player seeks to the middle of the next frame; the text follows the frame presented.
    await until(async () => (await read()).frame === first.frame + 1, 'one frame on');
    await until(async () => Math.abs((await video.evaluate((v) => v.currentTime)) - (first.frame + 1.5) / 30) < 0.002, 'at its middle');
    const second = await read();
    assert.ok(Math.abs(second.time - (second.frame + 0.5) / 30) < 1 / 60 + 0.0015, second.text);
    await page.keyboard.press(',');
    await until(async () => (await read()).frame === first.frame, 'one frame back');
    console.log(`# frame step: ${first.text} → ${second.text}`);
    await shot(page, 'viewer-video.png');
    await page.keyboard.press('Escape');
    await until(async () => (await page.getByTestId('viewer').count()) === 0, 'viewer closed');
  });

  /** The viewer's own controls shown now, each with a name for the message. */
  async function viewerControls(root) {
    const controls = [
      ['Close', root.getByRole('button', { name: 'Close', exact: true })],
      ['Pick', root.getByRole('button', { name: /^(Pick|Take off Picked)$/ })],
      ['Previous', root.getByRole('button', { name: 'Previous', exact: true })],
      ['Next', root.getByRole('button', { name: 'Next', exact: true })],
      ['Pop out', root.getByRole('button', { name: 'Pop out', exact: true })],
    ];
    for (const [i, b] of (await root.getByTestId('frame-bar').getByRole('button').all()).entries()) controls.push([`frame bar button ${i + 1}`, b]);
    for (const [i, b] of (await root.locator('.counter button').all()).entries()) controls.push([`counter button ${i + 1}`, b]);
    const shown = [];
    for (const [name, locator] of controls) if ((await locator.count()) === 1) shown.push([name, locator]);
    return shown;
  }
  /** A failure reported while a viewer is up is readable over it and dismissable, and covers none of its controls. */
  async function readableNotice(p, root, sentence, shot, sizes = SIZES) {
    await readableOver(p, sentence, shot, async () => {
      const controls = await viewerControls(root);
      assert.ok(controls.some(([name]) => name === 'Close'), `${shot}: the viewer shows its Close`);
      return controls;
    }, sizes);
  }
  const SIZES = [
    { width: 1024, height: 700 },
    { width: 1400, height: 700 },
  ];

  it('shows the failures of its context menu and its Pick over itself, readable and dismissable, covering none of its controls', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    await closeViewer();
    await page.setViewportSize(SIZES[0]);
    const viewer = page.getByTestId('viewer');
    try {
      // A photo: a context-menu action and a pick that the back end refuses.
      const at = positionOf('photo-1.jpg');
      await settled(page);
      await cell(at).dblclick();
      await page.locator(`img[data-testid="viewer-photo"][data-id="${rows[at].id}"]`).waitFor();
      const shown = 'Moxel could not show the photo in its folder.';
      await refuse(page, 'show_in_folder', shown);
      await viewer.locator('.stage').click({ button: 'right', position: { x: 300, y: 300 } });
      await page.getByRole('menu', { name: 'Photo' }).getByRole('menuitem', { name: 'Show in folder' }).click();
      await readableNotice(page, viewer, shown, 'viewer-notice-menu');

      const picked = 'Moxel could not pick the photo.';
      await refuse(page, 'pick_photo', picked);
      const pick = viewer.getByRole('button', { name: /^(Pick|Take off Picked)$/ });
      await pick.click();
      await readableNotice(page, viewer, picked, 'viewer-notice-pick');
      assert.equal(await pick.getAttribute('aria-pressed'), 'false', 'the refused pick is not shown as done');

      // A scan's failure arriving while the viewer is up.
      const scanFailed = 'Moxel could not read the folder Pictures.';
      assert.equal((await ipc(page, 'emit', { event: 'scan-error', payload: { message: scanFailed } })).status, 200);
      await readableNotice(page, viewer, scanFailed, 'viewer-notice-scan');

      // Two at once (a refused pick, then a job's notice of its own): newest first, the other behind
      // "+1 more", and still nothing of the viewer covered.
      await pick.click();
      await page.getByRole('alert').filter({ hasText: picked }).waitFor();
      const job = 'Moxel could not download the search model.';
      assert.equal((await ipc(page, 'emit', { event: 'notice', payload: { key: 'viewer-test-job', kind: 'problem', text: job } })).status, 200);
      const bar = page.getByRole('alert').first();
      await until(async () => (await bar.textContent())?.includes(job), 'the newest notice first');
      await page.getByRole('button', { name: '+1 more' }).click();
      await until(async () => (await page.getByRole('alert').count()) === 2, 'both notices shown');
      await readableNotice(page, viewer, picked, 'viewer-notice-two');
      await readableNotice(page, viewer, job, 'viewer-notice-last');
      assert.equal(await page.getByRole('alert').count(), 0, 'nothing drawn once every notice is dismissed');

      // A notice stays live-less while a modal is up over the viewer: the adding form makes it inert.
      await pick.click();
      const notice = page.getByRole('alert').filter({ hasText: picked });
      await notice.waitFor();
      await page.keyboard.press('Control+o');
      const adding = page.getByRole('dialog', { name: 'Add folders' });
      await adding.getByText('Folders you could add').waitFor();
      assert.ok(await notice.evaluate((n) => n.closest('[inert]') !== null), 'the notices are inert behind the adding form');
      await adding.getByRole('button', { name: 'Cancel' }).click();
      await adding.waitFor({ state: 'detached' });
      assert.equal(await notice.evaluate((n) => n.closest('[inert]')), null, 'the notices are live again once the form is gone');
      await page.keyboard.press('Escape');
      await viewer.waitFor({ state: 'detached' });
      // Closed, the viewer leaves the notice to the window's own bar.
      assert.ok(await onTop(notice), 'the notice left is on top in the window once the viewer is closed');
      await notice.getByRole('button', { name: 'Dismiss this notice' }).click();
      await notice.waitFor({ state: 'detached' });

      // A video paused on a frame: the frame bar stays clear of a refused pick's notice.
      await settled(page);
      await cell(positionOf('clip.mp4')).dblclick();
      const video = page.getByTestId('viewer-video');
      await video.waitFor();
      await until(() => video.evaluate((v) => v.readyState >= 2), 'the clip has a frame', 20_000);
      await video.evaluate((v) => v.pause());
      await viewer.getByTestId('frame-bar').waitFor();
      await page.keyboard.press('p');
      await readableNotice(page, viewer, picked, 'viewer-notice-video');
    } finally {
      await page.unroute('**/ipc/show_in_folder');
      await page.unroute('**/ipc/pick_photo');
      await closeViewer();
      await page.setViewportSize({ width: 1200, height: 800 });
    }
  });

  it('the pop-out shows a pick it could not make over itself, readable and dismissable', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    const popout = await openPopout(browser, url, SIZES[0]);
    try {
      const view = { order: 'newest', folderId: null, kind: null, bounds: null, maxId: null, since: null, until: null, search: false };
      const index = positionOf('photo-2.jpg');
      const photo = popout.locator(`img[data-testid="viewer-photo"][data-id="${rows[index].id}"]`);
      // As the main window does, once the pop-out hears: one sent before its event stream is open is lost.
      await until(async () => {
        await ipc(popout, 'emit', { event: 'viewer-show', payload: { index, total: TOTAL, view, follow: false } });
        await settled(popout);
        return (await photo.count()) > 0;
      }, 'the pop-out shows the photo');
      // The viewer is the pop-out's page, not a layer over it: its own "Follow my selection" beside
      // the viewer stays usable.
      const follow = popout.getByLabel('Follow my selection');
      assert.equal(await popout.locator('[data-modal-inert]').count(), 0, 'nothing in the pop-out is inert');
      await follow.uncheck();
      await follow.check();
      const viewer = popout.getByTestId('viewer');
      const picked = 'Moxel could not pick the photo.';
      await refuse(popout, 'pick_photo', picked);
      const pick = viewer.getByRole('button', { name: /^(Pick|Take off Picked)$/ });
      await pick.click();
      await readableNotice(popout, viewer, picked, 'viewer-notice-popout', [...SIZES, { width: 900, height: 700 }]);
      await until(async () => (await pick.getAttribute('aria-pressed')) === 'false', 'the refused pick is taken back');
    } finally {
      await popout.close();
    }
  });

  it('the shortcuts of the menu table do what they say', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    await closeViewer();
    await page.getByRole('tab', { name: 'Browse' }).click();
    await page.keyboard.press('Control+a');
    await until(async () => (await page.getByTestId('picked-count').textContent().catch(() => ''))?.includes(String(TOTAL)), 'Ctrl+A picks all');
    await page.getByRole('menuitem', { name: 'Edit' }).click();
    const edit = page.getByRole('menu', { name: 'Edit' });
    // The undo entry carries the label of the step just done: the picks of Ctrl+A.
    assert.deepEqual((await edit.getByRole('menuitem').allTextContents()).map((s) => s.replace(/Ctrl.*$/, '').trim()), [
      'Cut', 'Paste', 'Undo Picked 8 photos', 'Redo', 'Copy', 'Copy image', 'Copy path', 'Select all', 'Clear picks',
    ]);
    await edit.getByRole('menuitem', { name: 'Clear picks' }).click();
    await until(async () => (await page.getByTestId('picked-count').count()) === 0, 'Clear picks from the Edit menu');
    await page.keyboard.press('Control+,');
    await until(async () => (await page.getByRole('tab', { name: 'Settings' }).getAttribute('aria-selected')) === 'true', 'Ctrl+, opens Settings');
    await page.keyboard.press('Control+1');
    await until(async () => (await page.getByRole('tab', { name: 'Browse' }).getAttribute('aria-selected')) === 'true', 'Ctrl+1 opens Browse');
    const tabs = await page.getByRole('tab').allTextContents();
    await page.keyboard.press(`Control+${tabs.length}`);
    await until(async () => (await page.getByRole('tab', { name: tabs[tabs.length - 1] }).getAttribute('aria-selected')) === 'true', 'the last tab');
    await page.keyboard.press('Control+1');
    await page.keyboard.press('F11');
    await until(() => page.evaluate(() => document.fullscreenElement !== null), 'F11 enters full screen');
    await page.keyboard.press('F11');
    await until(() => page.evaluate(() => document.fullscreenElement === null), 'F11 leaves full screen');
    await page.keyboard.press('Control+o');
    const adding = page.getByRole('dialog', { name: 'Add folders' });
    await adding.waitFor();
    await adding.getByRole('button', { name: 'Cancel' }).click();
    await adding.waitFor({ state: 'detached' });
    await page.keyboard.press('F1');
    const ask = page.getByRole('dialog', { name: 'Ask Moxel' });
    await ask.waitFor();
    await page.keyboard.press('F1');
    await ask.waitFor({ state: 'hidden' });
    const screens = await ipc(page, 'list_screens');
    assert.equal(screens.status, 200);
    assert.ok(Array.isArray(screens.body));
    assert.deepEqual(await ipc(page, 'enter_full_screen', { screen: null }), { status: 400, body: 'Moxel is running without a window, so there is no window to change.' });
  });

  it('prints the time from a key press to the next 24-megapixel photo painted', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    await closeViewer();
    const big = positionOf('big.jpg');
    const from = big > 0 ? big - 1 : big + 1;
    const key = big > 0 ? 'ArrowRight' : 'ArrowLeft';
    const back = big > 0 ? 'ArrowLeft' : 'ArrowRight';
    const id = rows[big].id;
    const timeTo = async () => {
      const start = Date.now();
      await page.keyboard.press(key);
      await page.waitForFunction((i) => {
        const img = document.querySelector(`img[data-testid="viewer-photo"][data-id="${i}"]`);
        return img && img.complete && img.naturalWidth > 0;
      }, id);
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
      return Date.now() - start;
    };
    // The last test left full screen and closed panels: the grid is laid out anew, and a double
    // click on a cell that moves between its two clicks opens nothing.
    await settled(page);
    await cell(from).dblclick();
    const counterNow = () => page.getByTestId('viewer-counter').textContent().catch(() => '');
    await until(async () => (await counterNow()) === `${from + 1} / ${TOTAL}`, async () => `viewer open on ${from + 1} / ${TOTAL}: the counter shows "${await counterNow()}"`);
    const cold = await timeTo();
    await page.keyboard.press(back);
    await until(async () => (await counterNow()) === `${from + 1} / ${TOTAL}`, 'back on the photo before');
    await settled(page);
    const warm = await timeTo();
    console.log(`# key press to the 24-megapixel photo painted: cold ${cold} ms, warm ${warm} ms (goals 400 and 150 ms)`);
    await page.keyboard.press('Escape');
  });

  it('the pill and its dialog show the jobs a scan starts, from their real events', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    await closeViewer();
    await page.reload();
    await page.getByRole('tab', { name: 'Browse' }).waitFor();
    const seen = { pill: new Set(), rows: new Set() };
    await page.exposeFunction('noteActivity', (pill, rows) => {
      if (pill) seen.pill.add(pill);
      for (const r of rows) seen.rows.add(r);
    });
    await page.evaluate(() => {
      new MutationObserver(() => {
        const pill = document.querySelector('[data-testid="processing-pill"]');
        const rows = [...document.querySelectorAll('[data-testid="processing-dialog"] .row b')].map((b) => b.textContent);
        window.noteActivity(pill?.getAttribute('data-state') ?? null, rows);
      }).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
    });
    // The dialog opens from the View menu whether or not anything runs.
    await page.getByRole('menuitem', { name: 'View' }).click();
    await page.getByRole('menu', { name: 'View' }).getByRole('menuitem', { name: 'Show Processing' }).click();
    const dialog = page.getByTestId('processing-dialog');
    await dialog.waitFor();
    await page.getByRole('region', { name: 'What Moxel is doing' }).waitFor();
    // A folder of many small pictures keeps the scan and the analysis busy long enough to watch.
    const scan = await ipc(page, 'scan_folders', { paths: [join(work, 'Bulk')] });
    assert.equal(scan.status, 200, JSON.stringify(scan.body));
    // The jobs a scan sets going report through the activity feed (the scan's own steps, the
    // duplicate search, the analysis and its models, as the back end tracks them).
    const jobKinds = ['Finding your files', 'Reading and fingerprinting files', 'Making thumbnails', 'Analysing photos', 'Auto tags', 'Finding faces', 'Looking for duplicates'];
    await until(() => jobKinds.some((k) => seen.rows.has(k)), 'a row of a job the scan started, from the real events', 60_000);
    await until(() => seen.pill.size > 0, 'the pill shown', 30_000);
    await shot(page, 'processing-dialog.png');
    const pill = page.getByTestId('processing-pill');
    const tip = 'Moxel is working in the background. Click to see what it is doing and how long it will take.';
    // Its tooltip would stand over the dialog it opened: it has none until the dialog closes.
    if ((await pill.count()) > 0) assert.equal(await pill.getAttribute('title'), null);
    console.log(`# processing: pill ${[...seen.pill].join(', ')}; rows seen ${[...seen.rows].join(' | ')}; headline "${await page.getByTestId('processing-headline').textContent()}"`);
    await page.getByRole('button', { name: 'Close' }).last().click();
    await until(async () => (await dialog.count()) === 0, 'dialog closed');
    if ((await pill.count()) > 0) assert.equal(await pill.getAttribute('title'), tip);
    if ((await pill.count()) > 0) {
      await pill.click();
      await dialog.waitFor();
      await page.getByRole('button', { name: 'Close' }).last().click();
    }
  });

  it('ends on a stop signal with status 0 and nothing from a sanitizer', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    allowPageErrors(page, PROGRAM_STOPPED);
    const { code, signal } = await stopMoxel(moxel);
    const log = moxel.stderr.join('');
    assert.equal(code, 0, `moxel ended with ${code ?? signal}: ${log}`);
    assert.doesNotMatch(log, /Sanitizer|runtime error:|threads still running/, log);
  });
});
