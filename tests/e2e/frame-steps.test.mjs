// The viewers' frame bar on the real back end, in Chromium: a video played to its end, stepped
// back by "−1 s" twice and saved gives the frame at the time its line names, and a save in the
// pop-out leaves its video where it stood when the main window sends the new count.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { spawnSync } from 'node:child_process';
import { cannotRun, distBuilt, screenshotsDir, skipOrFail, until } from './harness.mjs';
import { endSession, ffmpeg, ipc, moxelBinary, openPopout, scanFolders, startSession, unstartedSession } from './moxel.mjs';

const skip = cannotRun(!distBuilt() ? 'ui/dist is not built' : !moxelBinary ? 'the moxel program is not built' : false);

const SIZES = [
  { width: 1024, height: 700 },
  { width: 1400, height: 700 },
];
const VIEW = { order: 'newest', folderId: null, kind: null, bounds: null, maxId: null, since: null, until: null, search: false };

/** A picture file as 16×10 grey samples, read by ffmpeg. */
function greySamples(file) {
  const read = spawnSync('ffmpeg', ['-v', 'error', '-i', file, '-vf', 'scale=16:10', '-pix_fmt', 'gray', '-f', 'rawvideo', '-']);
  assert.equal(read.stdout.length, 160, `ffmpeg read ${file}: ${read.stderr}`);
  return [...read.stdout];
}
const distance = (a, b) => a.reduce((sum, v, i) => sum + Math.abs(v - b[i]), 0) / a.length;

/** The seconds the frame line gives ("0:02.000 · frame 60"). */
function lineTime(text) {
  const m = /^(\d+):(\d\d)\.(\d\d\d) · frame [\d,]+$/.exec(text ?? '');
  assert.ok(m, `the frame line: ${text}`);
  return Number(m[1]) * 60 + Number(m[2]) + Number(m[3]) / 1000;
}

/** The seconds a saved frame's file name gives ("…-0m2.000s.jpg"). */
function namedTime(path) {
  const m = /-(\d+)m(\d+(?:\.\d+)?)s\.jpg$/.exec(path);
  assert.ok(m, `a frame's name with its time: ${path}`);
  return Number(m[1]) * 60 + Number(m[2]);
}

describe('the frame bar steps back from the end of a video and saves that frame', { skip }, () => {
  let { work, moxel, url, notReady, browser, page } = unstartedSession();
  // One clip for each viewer, of its own length, so that no frame saved from one has the name of one from the other.
  const clips = {};

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'moxel-frame-steps-'));
    mkdirSync(join(work, 'Videos'));
    // Pictures that brighten second by second: frames two seconds apart differ by far more than JPEG does.
    for (const [viewer, seconds] of [['main', 4], ['popout', 5]]) {
      clips[viewer] = join(work, 'Videos', `ramp-${viewer}.mp4`);
      ffmpeg(['-f', 'lavfi', '-i', `testsrc=size=320x240:rate=30:duration=${seconds},format=yuv420p,geq=lum='16+lum(X,Y)*0.2+40*T':cb='cb(X,Y)':cr='cr(X,Y)'`, '-c:v', 'libx264', '-pix_fmt', 'yuv420p', clips[viewer]]);
    }
    ({ moxel, url, notReady, browser } = await startSession(join(work, 'data')));
    page = await browser.context.newPage();
    if (!url) return;
    await page.goto(url);
    await scanFolders(page, [join(work, 'Videos')], 2, 60_000);
  });

  after(() => endSession({ page, browser, moxel, work }));

  /** The frames of the clip saved so far. */
  const savedFrames = async (on) => (await ipc(on, 'list_photos', { ...VIEW, offset: 0, limit: 50, kind: 'photo' })).body.map((p) => p.path);

  /** The frame of the clip at `at` seconds, as ffmpeg decodes it into a picture, as samples. */
  function frameSamples(clip, at) {
    const file = join(work, `ffmpeg-${at}.png`);
    ffmpeg(['-y', '-ss', String(at), '-i', clip, '-frames:v', '1', file]);
    return greySamples(file);
  }

  /** Clicks Save frame in the viewer on `on` and answers the new photo's path once the viewer says it saved. */
  async function saveFrame(on) {
    const earlier = new Set(await savedFrames(on));
    await on.getByRole('button', { name: 'Save frame' }).click();
    await on.getByRole('status').filter({ hasText: 'Saved as a new photo' }).waitFor();
    let path;
    await until(async () => (path = (await savedFrames(on)).find((p) => !earlier.has(p))), 'the saved frame in the library');
    return path;
  }

  /**
   * The note of a saved frame, with its preview and "Show in Browse", lies clear of every control of
   * the viewer and of the player itself, whose own controls it would otherwise hide.
   */
  async function noteCoversNothing(on, at) {
    const { note, covered } = await on.evaluate(() => {
      const boxOf = (e) => {
        const r = e.getBoundingClientRect();
        return { x: r.x, y: r.y, width: r.width, height: r.height, what: e.outerHTML.slice(0, 80) };
      };
      const shown = document.querySelector('.viewer [role=status]');
      if (!shown) return { note: null, covered: [] };
      const n = boxOf(shown);
      const overlaps = (b) => b.width > 0 && b.height > 0 && b.x < n.x + n.width && n.x < b.x + b.width && b.y < n.y + n.height && n.y < b.y + b.height;
      // The pop-out's own "Follow my selection" too, in its corner below the viewer.
      const controls = [...document.querySelectorAll('.viewer button, .viewer video, .viewer [role=toolbar], .viewer [data-testid=viewer-caption], label')].filter((e) => !shown.contains(e));
      return { note: n, covered: controls.map(boxOf).filter(overlaps) };
    });
    assert.ok(note, `the note of the saved frame shows at ${at}`);
    assert.deepEqual(covered, [], `the note ${JSON.stringify(note)} covers no control at ${at}`);
  }

  /** On `on`: the video to its end, "−1 s" twice, a frame saved there; answers the line and the frame's path. */
  async function stepBackAndSave(on, clip, name, sizes = SIZES) {
    const video = on.getByTestId('viewer-video');
    await until(() => video.evaluate((v) => v.ended), 'the video played to its end', 30_000);
    const end = await saveFrame(on);
    const line = on.getByTestId('frame-position');
    for (const step of [1, 2]) {
      const before = await line.textContent();
      await on.getByRole('button', { name: '−1 s' }).click();
      // The line moves once the player stands one second back: nothing it passes on the way shows.
      await until(async () => Math.abs(lineTime(before) - lineTime(await line.textContent()) - 1) < 0.05, `the line one second back (${step})`);
    }
    const text = await line.textContent();
    const back = await saveFrame(on);
    const at = namedTime(back);
    assert.ok(Math.abs(at - (namedTime(end) - 2)) < 0.05, `two seconds back from ${namedTime(end)} s: ${back} (the line reads ${text})`);
    assert.ok(text.startsWith(`0:0${Math.floor(at)}.${String(Math.round((at % 1) * 1000)).padStart(3, '0')}`), `the frame is named by its line: ${back}, ${text}`);
    const saved = greySamples(back);
    assert.ok(distance(saved, greySamples(end)) > 12, `the frame saved at ${text} differs from the end frame`);
    assert.ok(distance(saved, frameSamples(clip, at)) < 8, `the frame saved at ${text} is ffmpeg's frame at that time (distance ${distance(saved, frameSamples(clip, at)).toFixed(1)})`);
    for (const size of sizes) {
      await on.setViewportSize(size);
      await on.screenshot({ path: join(screenshotsDir, `${name}-${size.width}x${size.height}.png`) });
      await noteCoversNothing(on, `${size.width}×${size.height}`);
    }
    return { text, at };
  }

  it('in the main viewer', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    await page.setViewportSize(SIZES[0]);
    await page.locator('button.face[aria-label*="ramp-main.mp4"]').dblclick();
    await stepBackAndSave(page, clips.main, 'frame-steps-main');
    await page.keyboard.press('Escape');
  });

  it('in the pop-out, where the new count after a save leaves the video where it stood', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    const popout = await openPopout(browser, url, SIZES[0]);
    try {
      // What the main window sends: the listing and the video's place in it.
      const place = async () => {
        const rows = (await ipc(popout, 'list_photos', { ...VIEW, offset: 0, limit: 50 })).body;
        return { index: rows.findIndex((r) => r.path === clips.popout), total: rows.length, view: { ...VIEW, maxId: Math.max(...rows.map((r) => r.id)) } };
      };
      assert.equal((await ipc(popout, 'emit', { event: 'viewer-show', payload: { ...(await place()), follow: false } })).status, 200);
      await popout.getByTestId('viewer-video').waitFor();
      // Also at the pop-out window's own size, narrower than the others.
      const { text, at } = await stepBackAndSave(popout, clips.popout, 'frame-steps-popout', [...SIZES, { width: 900, height: 700 }]);
      // The save added an item: the main window sends the new count and snapshot, as it does after its listing reloaded.
      const now = await place();
      assert.equal((await ipc(popout, 'emit', { event: 'viewer-show', payload: { ...now, follow: true } })).status, 200);
      await until(async () => (await popout.getByTestId('viewer-counter').textContent()) === `${now.index + 1} / ${now.total}`, 'the pop-out taking the new count');
      const video = await popout.getByTestId('viewer-video').evaluate((v) => ({ paused: v.paused, at: v.currentTime, played: v.played.length }));
      assert.ok(video.paused && Math.abs(video.at - at) < 0.05, `the video stands paused where it was saved (${at} s): ${JSON.stringify(video)}`);
      assert.equal(await popout.getByTestId('frame-position').textContent(), text, 'the line reads as before the save');
      await popout.screenshot({ path: join(screenshotsDir, 'frame-steps-popout-after-save-1400x700.png') });
    } finally {
      await popout.close();
    }
  });
});
