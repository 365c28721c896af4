// Save frame in the program's own window (WebKitGTK on a virtual X display), on a 30 fps clip with
// an edit list, as x264 and phones write one (its first frame two frames into the track): the viewer
// is stepped by seconds and frames, and each saved picture is the frame its line names, as ffmpeg
// decodes the frame of that index. The window's page is driven by a script of its own (the debug
// build runs MOXEL_WINDOW_WATCH in each page), which presses the viewer's buttons and reports each
// save on the program's standard error; the test waits for what the page reports, never for a time.
// The same script drives the page in Chromium, whose player names the same frames. The window's
// part is skipped without xvfb-run.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { RESIZE_WINDOW, startDisplay } from './display.mjs';
import { cannotRun, distBuilt, screenshotsDir, settled, skipOrFail } from './harness.mjs';
import { endSession, ffmpeg, moxelBinary, startSession, stopMoxel, unstartedSession } from './moxel.mjs';

const have = (program) => spawnSync('sh', ['-c', `command -v ${program}`]).status === 0;
const skip = cannotRun(!distBuilt() ? 'ui/dist is not built' : !moxelBinary ? 'the moxel program is not built' : !have('xvfb-run') ? 'xvfb-run is needed' : false);

const MARK = 'moxel-frames ';
// The frames saved, in turn: by seconds and frames forward, back, and a save pressed at once after
// a step, before the line has moved.
const TARGETS = [163, 326, 100, 5, 2, 250];

// Runs in the window's main page: opens the clip in the viewer, pauses it, moves it to each target
// frame with the viewer's own buttons and saves the frame there. Says each save, or what went wrong.
const DRIVER = `
(async () => {
  if (new URLSearchParams(location.search).get('viewer') === '1') return;
  const say = (record) => console.log(${JSON.stringify(MARK)} + JSON.stringify(record));
  const TARGETS = ${JSON.stringify(TARGETS)};
  const FOLDER = FOLDER_PATH;
  const post = (name, args = {}) =>
    fetch('/ipc/' + name, { method: 'POST', credentials: 'same-origin', headers: { 'Content-Type': 'application/json', 'X-Moxel-Window': 'main' }, body: JSON.stringify(args) });
  const ipc = async (name, args = {}) => (await post(name, args)).json();
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
  // Waits, frame by frame, for what the page shows.
  const until = async (check, what, frames = 3600) => {
    for (let i = 0; i < frames; i++) {
      const value = await check();
      if (value) return value;
      await frame();
    }
    throw new Error('the page never showed ' + what);
  };
  const button = (text) => [...document.querySelectorAll('.viewer .frames button')].find((b) => b.textContent.trim() === text);
  const line = () => document.querySelector('[data-testid=frame-position]')?.textContent.trim() ?? '';
  const frameOf = (text) => Number(/frame ([\\d,]+)$/.exec(text)?.[1].replace(/,/g, ''));
  const note = () => document.querySelector('.viewer .note')?.textContent.trim() ?? '';
  try {
    await until(() => document.documentElement.dataset.ready === 'true', 'its ready mark');
    const scanned = await post('scan_folders', { paths: [FOLDER] });
    if (!scanned.ok) throw new Error('scan_folders answered ' + scanned.status + ': ' + (await scanned.text()));
    // The scan's own pace sets this one: a loaded machine may take minutes over it. Should it never
    // show, the failure says what the program had stored and was doing.
    const cell = await until(() => document.querySelector('button.face[aria-label*="edit-list.mp4"]'), 'the clip in the grid', 36000).catch(async (error) => {
      const stored = await ipc('list_photos', { offset: 0, limit: 10 });
      const activity = await ipc('activity_snapshot');
      throw new Error(error.message + '; the library held ' + JSON.stringify(stored) + '; the program reported ' + JSON.stringify(activity).slice(0, 1500));
    });
    cell.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
    const video = await until(() => {
      const v = document.querySelector('[data-testid=viewer-video]');
      return v && v.dataset.ready === 'true' && v.videoWidth > 0 && v.readyState >= 2 ? v : null;
    }, 'the clip ready in the viewer');
    video.pause();
    await until(() => button('Save frame') && !video.seeking, 'the frame bar');
    for (const [i, target] of TARGETS.entries()) {
      for (;;) {
        const at = frameOf(line());
        const by = target - at;
        if (by === 0) break;
        const press = Math.abs(by) >= 30 ? (by > 0 ? '+1 s' : '−1 s') : by > 0 ? 'frame ▶' : '◀ frame';
        const before = line();
        button(press).click();
        // The last save of the table is pressed at once after its step.
        if (i === TARGETS.length - 1 && Math.abs(by) === 1) break;
        await until(() => line() !== before && !video.seeking, 'the line moved by ' + press);
      }
      const count = (await ipc('list_photos', { offset: 0, limit: 100, kind: 'photo' })).length;
      button('Save frame').click();
      const photos = await until(async () => {
        if (/nothing was saved|could not/.test(note())) throw new Error(note());
        const now = await ipc('list_photos', { offset: 0, limit: 100, kind: 'photo' });
        return now.length > count && /^Saved as a new photo/.test(note()) ? now : null;
      }, 'the frame saved');
      const shown = line();
      say({ kind: 'saved', target, line: shown, note: note(), photos: photos.map((p) => p.path) });
    }
    // The window's new sizes, once the page has drawn itself at each.
    addEventListener('resize', () => requestAnimationFrame(() => requestAnimationFrame(() => say({ kind: 'size', width: innerWidth, height: innerHeight }))));
    say({ kind: 'done' });
  } catch (error) {
    say({ kind: 'failed', error: String(error), line: line(), note: note() });
  }
})();
`;

/** A picture as 32×24 grey samples, read by ffmpeg (`filter` picks a frame of a video). */
function samples(file, filter = '') {
  const read = spawnSync('ffmpeg', ['-v', 'error', '-i', file, '-vf', `${filter}scale=32:24`, '-frames:v', '1', '-pix_fmt', 'gray', '-f', 'rawvideo', '-']);
  assert.equal(read.stdout.length, 32 * 24, `ffmpeg read ${file}: ${read.stderr}`);
  return [...read.stdout];
}
/** Where the main window is on the screen, as X reports it: { id, x, y, width, height }, or null. */
function windowArea(env) {
  const info = spawnSync('xwininfo', ['-name', 'Moxel'], { env });
  if (info.status !== 0) return null;
  const text = String(info.stdout);
  const field = (name) => Number(new RegExp(`${name}:\\s+(-?\\d+)`).exec(text)?.[1]);
  const id = /Window id: (0x[0-9a-f]+)/.exec(text)?.[1];
  return id ? { id, x: field('Absolute upper-left X'), y: field('Absolute upper-left Y'), width: field('Width'), height: field('Height') } : null;
}

const distance = (a, b) => a.reduce((sum, v, i) => sum + Math.abs(v - b[i]), 0) / a.length;

/** Each save the page reported is of the frame its line names, as ffmpeg counts the frames of `clip`. */
function checkSaves(records, clip) {
  const saves = records.filter((r) => r.kind === 'saved');
  assert.equal(saves.length, TARGETS.length);
  const seen = new Set();
  for (const save of saves) {
    assert.match(save.note, /^Saved as a new photo/, `the save at frame ${save.target}: ${save.note}`);
    const n = Number(/frame ([\d,]+)$/.exec(save.line)?.[1].replace(/,/g, ''));
    assert.equal(n, save.target, `the line names the frame stepped to: ${save.line}`);
    const fresh = save.photos.filter((p) => !seen.has(p));
    assert.equal(fresh.length, 1, `one new photo for the save at ${save.line}: ${JSON.stringify(fresh)}`);
    seen.add(fresh[0]);
    const saved = samples(fresh[0]);
    // The frame of that index and its neighbours, as ffmpeg counts the frames from the first.
    const near = [-2, -1, 0, 1, 2].map((d) => ({ d, far: distance(saved, samples(clip, `select=eq(n\\,${n + d}),`)) }));
    const best = near.reduce((a, b) => (b.far < a.far ? b : a));
    assert.equal(best.d, 0, `the picture saved at "${save.line}" is frame ${n + best.d}, not ${n}: ${JSON.stringify(near)}`);
  }
}

/** The clip of the tests in `folder`: each frame tells its index, and the track has x264's edit list. */
function makeClip(folder) {
  const clip = join(folder, 'edit-list.mp4');
  // The left half tells the index modulo 12, the right half the twelves. x264's B-frames give the
  // track its usual two-frame edit list.
  ffmpeg([
    '-f', 'lavfi', '-i', 'color=c=black:s=320x240:r=30:d=12',
    '-vf', "geq=lum='if(lt(X,160),24+mod(N,12)*18,24+floor(N/12)*7)':cb=128:cr=128",
    '-c:v', 'libx264', '-pix_fmt', 'yuv420p', clip,
  ]);
  const probe = spawnSync('ffprobe', ['-v', 'error', '-show_entries', 'stream=time_base,r_frame_rate', '-of', 'csv=p=0', clip]);
  assert.equal(String(probe.stdout).trim(), '30/1,1/15360', 'a 30 fps clip with x264 time base');
  return clip;
}

describe('Save frame in the window', { skip }, () => {
  let work;
  let display;
  let clip;

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'moxel-frame-window-'));
    for (const folder of ['runtime', 'home', 'Videos']) mkdirSync(join(work, folder), { recursive: true, mode: 0o700 });
    clip = makeClip(join(work, 'Videos'));
    display = await startDisplay(join(work, 'xvfb.log'), { width: 1440, height: 900 });
  });

  after(() => {
    display?.stop();
    if (work) rmSync(work, { recursive: true, force: true });
  });

  it('saves the frame the line names, after steps by seconds and frames and a save pressed at once', async () => {
    const driver = join(work, 'driver.js');
    writeFileSync(driver, DRIVER.replace('FOLDER_PATH', JSON.stringify(join(work, 'Videos'))));
    const child = spawn(moxelBinary, ['--data-dir', join(work, 'data')], {
      env: { ...display.env, XDG_RUNTIME_DIR: join(work, 'runtime'), HOME: join(work, 'home'), MOXEL_WINDOW_WATCH: driver },
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    const said = [];
    const records = [];
    const sizeWaiters = [];
    const finished = new Promise((resolve) => {
      createInterface({ input: child.stderr }).on('line', (l) => {
        said.push(l);
        const at = l.indexOf(MARK);
        if (at < 0) return;
        const record = JSON.parse(l.slice(at + MARK.length));
        records.push(record);
        if (record.kind === 'size') for (const w of sizeWaiters) if (w.width === record.width) w.resolve();
        if (record.kind === 'done' || record.kind === 'failed') resolve(record);
      });
      child.once('exit', () => resolve({ kind: 'failed', error: `the program ended: ${said.slice(-20).join('\n')}` }));
    });
    try {
      const end = await finished;
      assert.equal(end.kind, 'done', `the page said: ${JSON.stringify(end)}\nthe program's last lines:\n${said.slice(-40).join('\n')}`);
      // The viewer with its last saved frame's note, at a small and a wide window size.
      mkdirSync(screenshotsDir, { recursive: true });
      if (have('xwininfo')) {
        for (const size of [{ width: 1024, height: 700 }, { width: 1400, height: 700 }]) {
          const drawn = new Promise((resolve) => sizeWaiters.push({ width: size.width, resolve }));
          const area = windowArea(display.env);
          assert.ok(area, 'the main window is on the screen');
          assert.equal(spawnSync('python3', ['-c', RESIZE_WINDOW, area.id, String(size.width), String(size.height)], { env: display.env }).status, 0);
          await drawn;
          const now = windowArea(display.env);
          spawnSync('ffmpeg', ['-y', '-v', 'error', '-f', 'x11grab', '-video_size', `${now.width}x${now.height}`, '-i', `${display.env.DISPLAY}+${now.x},${now.y}`, '-frames:v', '1', join(screenshotsDir, `window-frame-saved-${size.width}.png`)], { env: display.env });
        }
      }
      checkSaves(records, clip);
    } finally {
      await stopMoxel({ child });
    }
  });
});

describe('Save frame in Chromium', { skip: cannotRun(!distBuilt() ? 'ui/dist is not built' : !moxelBinary ? 'the moxel program is not built' : false) }, () => {
  let { work, moxel, url, notReady, browser, page } = unstartedSession();
  let clip;

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'moxel-frame-chromium-'));
    mkdirSync(join(work, 'Videos'));
    clip = makeClip(join(work, 'Videos'));
    ({ moxel, url, notReady, browser } = await startSession(join(work, 'data')));
    if (url) page = await browser.context.newPage();
  });

  after(() => endSession({ page, browser, moxel, work }));

  it('saves the frame the line names on the same clip and steps', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    const records = [];
    const finished = new Promise((resolve) => {
      page.on('console', (message) => {
        const text = message.text();
        if (!text.startsWith(MARK)) return;
        const record = JSON.parse(text.slice(MARK.length));
        records.push(record);
        if (record.kind === 'done' || record.kind === 'failed') resolve(record);
      });
    });
    await page.setViewportSize({ width: 1024, height: 700 });
    await page.goto(url);
    await page.evaluate(DRIVER.replace('FOLDER_PATH', JSON.stringify(join(work, 'Videos'))));
    const end = await finished;
    assert.equal(end.kind, 'done', `the page said: ${JSON.stringify(end)}`);
    checkSaves(records, clip);
    mkdirSync(screenshotsDir, { recursive: true });
    for (const size of [{ width: 1024, height: 700 }, { width: 1400, height: 700 }]) {
      await page.setViewportSize(size);
      await settled(page);
      await page.screenshot({ path: join(screenshotsDir, `chromium-frame-saved-${size.width}.png`) });
    }
  });
});
