// The program's own windows on a virtual X display. The screen saver as the desktop starts it:
// `moxel /s` opens a full-screen window on the flagged slideshow, and a real key press ends the
// process; the switches are also asked through `is_saver_mode` on runs that print their address.
// The main window: its native menu bar holds the page's menus, and an entry chosen there runs
// the page's command. Skipped without xvfb-run, xwininfo or python3 (which sends keys through the
// XTEST extension).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createHash } from 'node:crypto';
import { createInterface } from 'node:readline';
import { cannotRun, distBuilt, repoRoot, screenshotsDir, startBrowser, until } from './harness.mjs';
import { ffmpeg, ipc, makePictures, moxelBinary, startMoxel, stopMoxel } from './moxel.mjs';
import { readWatch, writeWatch } from './window-watch.mjs';
import { RESIZE_WINDOW, startDisplay } from './display.mjs';

const have = (program) => spawnSync('sh', ['-c', `command -v ${program}`]).status === 0;
const skip = cannotRun(!distBuilt()
    ? 'ui/dist is not built'
    : !moxelBinary
      ? 'the moxel program is not built'
      : !have('xvfb-run') || !have('xwininfo') || !have('python3')
        ? 'xvfb-run, xwininfo and python3 are needed'
        : false);

const WIDTH = 1280;
const HEIGHT = 800;
// The main window as it first opens, and the sizes people give it on smaller and wider screens.
const DEFAULT_SIZE = { width: 1200, height: 800 };
const SMALL = { width: 1024, height: 700 };
const WIDE = { width: 1400, height: 700 };

// Key presses and releases, and clicks, through XTEST, as a keyboard and a mouse would send them:
// the script's arguments say which.
const PRESS_KEYS = `
import ctypes, sys
x = ctypes.CDLL('libX11.so.6'); t = ctypes.CDLL('libXtst.so.6')
x.XOpenDisplay.restype = ctypes.c_void_p; x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XStringToKeysym.restype = ctypes.c_ulong; x.XStringToKeysym.argtypes = [ctypes.c_char_p]
x.XKeysymToKeycode.restype = ctypes.c_ubyte; x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XFlush.argtypes = [ctypes.c_void_p]; x.XCloseDisplay.argtypes = [ctypes.c_void_p]
t.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
d = x.XOpenDisplay(None)
assert d, 'no display'
t.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
t.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
for name in sys.argv[1:]:
    if name.startswith('wheel:'):
        _, px, py, steps = name.split(':')
        t.XTestFakeMotionEvent(d, -1, int(px), int(py), 0)
        # Buttons 4 and 5 are the wheel's steps up and down.
        button = 5 if int(steps) > 0 else 4
        for _ in range(abs(int(steps))):
            t.XTestFakeButtonEvent(d, button, 1, 0); t.XTestFakeButtonEvent(d, button, 0, 0)
        x.XFlush(d)
        continue
    if name.startswith('click:') or name.startswith('dblclick:'):
        kind, px, py = name.split(':')
        t.XTestFakeMotionEvent(d, -1, int(px), int(py), 0)
        for _ in range(2 if kind == 'dblclick' else 1):
            t.XTestFakeButtonEvent(d, 1, 1, 0); t.XTestFakeButtonEvent(d, 1, 0, 0)
        x.XFlush(d)
        continue
    code = x.XKeysymToKeycode(d, x.XStringToKeysym(name.encode()))
    t.XTestFakeKeyEvent(d, code, 1, 0); t.XTestFakeKeyEvent(d, code, 0, 0)
    x.XFlush(d)
x.XCloseDisplay(d)
`;
// Key names, `click:X:Y` or `dblclick:X:Y` for the first mouse button at a point of the screen, and
// `wheel:X:Y:N` for N steps of the wheel there (down when N is positive, up when negative).
const pressKeys = (env, ...keys) => spawnSync('python3', ['-c', PRESS_KEYS, ...keys], { env });

// Moves the pointer to a point of the screen (the arguments), as a mouse would.
const MOVE_POINTER = `
import ctypes, sys
x = ctypes.CDLL('libX11.so.6'); t = ctypes.CDLL('libXtst.so.6')
x.XOpenDisplay.restype = ctypes.c_void_p; x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XFlush.argtypes = [ctypes.c_void_p]; x.XCloseDisplay.argtypes = [ctypes.c_void_p]
t.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
d = x.XOpenDisplay(None)
assert d, 'no display'
t.XTestFakeMotionEvent(d, -1, int(sys.argv[1]), int(sys.argv[2]), 0)
x.XFlush(d)
x.XCloseDisplay(d)
`;

// What the main window tests watch in the window's pages (window-watch.mjs).
const WATCHED = {
  grid: { css: '[data-testid=grid]' },
  phoneCell: { css: 'button.face[aria-label*="VID_20191220_170832.mp4"]' },
  hevcCell: { css: 'button.face[aria-label*="hevc-clip.mp4"]' },
  longCell: { css: 'button.face[aria-label*="long-clip.mp4"]' },
  tailCell: { css: 'button.face[aria-label*="long-tail-index.mp4"]' },
  otherTailCell: { css: 'button.face[aria-label*="long-tail-other.mp4"]' },
  framePosition: { css: '[data-testid=frame-position]' },
  secondBack: { css: '.viewer .frames button', text: '−1 s' },
  saveFrameButton: { css: '.viewer .frames button', text: 'Save frame' },
  counter: { css: '[data-testid=viewer-counter]' },
  video: { css: '[data-testid=viewer-video]' },
  caption: { css: '[data-testid=viewer-caption]' },
  pick: { css: '.viewer button.pick' },
  viewerAlert: { css: '.viewer [role=alert]' },
  viewerNote: { css: '.viewer [role=status]' },
  sendTab: { css: '[role=tab]', text: 'Send' },
  printTool: { css: 'nav[aria-label="Tools"] button', text: 'Print' },
  printButton: { css: '.print-tool .actions button' },
  pageCount: { css: '.print-tool .hint' },
  printCheck: { css: '.print-tool label input[type=checkbox]' },
  printCheckWords: { css: '.print-tool label', text: 'Print the file name and date' },
};

/** Where the top-level window titled exactly `title` is on the screen, as X reports it: { id, x, y, width, height }, or null. */
function windowArea(env, title) {
  const info = spawnSync('xwininfo', ['-name', title], { env });
  if (info.status !== 0) return null;
  const text = String(info.stdout);
  const field = (name) => Number(new RegExp(`${name}:\\s+(-?\\d+)`).exec(text)?.[1]);
  const id = /Window id: (0x[0-9a-f]+)/.exec(text)?.[1];
  const area = { id, x: field('Absolute upper-left X'), y: field('Absolute upper-left Y'), width: field('Width'), height: field('Height') };
  return id && Object.values(area).every((v) => v !== undefined && !Number.isNaN(v)) ? area : null;
}

/** Resizes the window titled `title` and answers its area once X reports the new size. */
async function resizeWindow(env, title, size) {
  const before = windowArea(env, title);
  assert.ok(before, `no window "${title}"`);
  const resized = spawnSync('python3', ['-c', RESIZE_WINDOW, before.id, String(size.width), String(size.height)], { env });
  assert.equal(resized.status, 0, String(resized.stderr));
  let area = before;
  await until(() => {
    area = windowArea(env, title);
    return area && area.width === size.width && area.height === size.height;
  }, () => `the window "${title}" at ${size.width}×${size.height}, not ${area?.width}×${area?.height}`, 30_000);
  return area;
}

/** Whether a program still runs and where each of its threads waits, for a failure's message. */
function processState(child) {
  if (child.exitCode !== null || child.signalCode !== null) return `the program ended: ${child.exitCode ?? child.signalCode}`;
  const threads = spawnSync('sh', ['-c', `for t in /proc/${child.pid}/task/*; do echo "$(cat $t/comm) $(cat $t/wchan)"; done`]);
  return `the program runs; its threads wait in:\n${threads.stdout}`;
}

// The whole screen of the screen-saver tests.
const WHOLE_SCREEN = { x: 0, y: 0, width: WIDTH, height: HEIGHT };
// The main window's screen: room for the widest window beside the default one.
const MAIN_SCREEN = { x: 0, y: 0, width: 1440, height: 900 };

// ffmpeg's arguments that grab one picture of an area of the screen.
const grabOf = (env, area) => ['-v', 'error', '-f', 'x11grab', '-video_size', `${area.width}x${area.height}`, '-i', `${env.DISPLAY}+${area.x},${area.y}`, '-frames:v', '1'];

/** An area of the screen (the whole screen unless told), 16×10 grey samples (0–255), or null while it cannot be grabbed. */
function screenSamples(env, area = WHOLE_SCREEN) {
  const grab = spawnSync('ffmpeg', [...grabOf(env, area), '-vf', 'scale=16:10', '-pix_fmt', 'gray', '-f', 'rawvideo', '-'], { env });
  return grab.status === 0 && grab.stdout.length === 160 ? [...grab.stdout] : null;
}

/** A digest of an area of the screen at full size, which any change to it changes; null while it cannot be grabbed. */
function screenLook(env, area = WHOLE_SCREEN) {
  const bytes = area.width * area.height * 3;
  const grab = spawnSync('ffmpeg', [...grabOf(env, area), '-pix_fmt', 'rgb24', '-f', 'rawvideo', '-'], { env, maxBuffer: bytes + 1024 });
  return grab.status === 0 && grab.stdout.length === bytes ? createHash('sha256').update(grab.stdout).digest('hex') : null;
}

function saveScreen(env, name, area = WHOLE_SCREEN) {
  mkdirSync(screenshotsDir, { recursive: true });
  spawnSync('ffmpeg', ['-y', ...grabOf(env, area), join(screenshotsDir, name)], { env });
}

/**
 * Starts `moxel ARGS --headless --data-dir DIR` and answers { url, run }: the address of its ready
 * line (a later start on a data folder that runs already prints where the first one runs, and ends).
 * A start that ends without the line fails at once with what it said.
 */
async function readyLineOf(dataDir, args, env = process.env) {
  const run = spawn(moxelBinary, [...args, '--headless', '--data-dir', dataDir], { stdio: ['ignore', 'pipe', 'pipe'], env });
  const said = [];
  run.stderr.on('data', (d) => said.push(String(d)));
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no ready line within 90 s: ${said.join('')}`)), 90_000);
    // 'close' comes after the last line of its output has been read.
    run.once('close', (code, signal) => {
      clearTimeout(timer);
      reject(new Error(`ended (${code ?? signal}) without a ready line: ${said.join('')}`));
    });
    createInterface({ input: run.stdout }).on('line', (l) => {
      const m = /^Moxel is ready at (\S+)$/.exec(l);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
  });
  return { url, run };
}

/** Calls a command of the program at `url` (its launch address) from outside its pages; answers { status, body }. */
async function ipcAt(url, name, args = {}) {
  const address = new URL(url);
  const answer = await fetch(`${address.origin}/ipc/${name}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Moxel-Token': address.searchParams.get('token') },
    body: JSON.stringify(args),
  });
  return { status: answer.status, body: await answer.json() };
}

/** Asks `is_saver_mode` of a run started with `args` that prints its address. */
async function saverModeOf(dataDir, args) {
  const { url, run } = await readyLineOf(dataDir, args);
  try {
    const answer = await ipcAt(url, 'is_saver_mode');
    assert.equal(answer.status, 200);
    return answer.body;
  } finally {
    await stopMoxel({ child: run });
  }
}

describe('the screen-saver window', { skip }, () => {
  let work;
  let display;
  const data = () => join(work, 'data');

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'moxel-saver-window-'));
    makePictures(join(work, 'Pictures'), 3, { size: '640x480' });
    // A library with one slideshow flagged as the screen saver, made by an ordinary run.
    const moxel = startMoxel(data());
    const browser = await startBrowser();
    try {
      const page = await browser.context.newPage();
      await page.goto(await moxel.ready);
      assert.equal((await ipc(page, 'scan_folders', { paths: [join(work, 'Pictures')] })).status, 200);
      await until(async () => (await ipc(page, 'count_photos')).body === 3, 'the scan stored the pictures', 30_000);
      const ids = (await ipc(page, 'list_photos', { offset: 0, limit: 10 })).body.map((r) => r.id);
      const made = await ipc(page, 'create_slideshow', { name: 'Night', kind: 'fixed', ids, setId: null });
      assert.equal(made.status, 200, JSON.stringify(made.body));
      const show = (await ipc(page, 'list_slideshows')).body.find((s) => s.name === 'Night');
      const saved = await ipc(page, 'save_slideshow', { show: { ...show, screen_saver: true, transition: 'cut' } });
      assert.equal(saved.status, 200, JSON.stringify(saved.body));
    } finally {
      await browser.close();
      await stopMoxel(moxel);
    }
    display = await startDisplay(join(work, 'xvfb.log'), { width: WIDTH, height: HEIGHT });
  });

  after(() => {
    display?.stop();
    if (work) rmSync(work, { recursive: true, force: true });
  });

  it('answers is_saver_mode true for /s and false for /c:123', async () => {
    assert.equal(await saverModeOf(data(), ['/s']), true);
    assert.equal(await saverModeOf(data(), ['/c:123']), false);
  });

  it('opens full screen on the flagged slideshow and ends at a key press', async () => {
    const saver = spawn(moxelBinary, ['/s', '--data-dir', data()], { env: display.env, stdio: ['ignore', 'ignore', 'pipe'] });
    const stderr = [];
    saver.stderr.on('data', (d) => stderr.push(String(d)));
    const exited = new Promise((resolve) => saver.once('exit', (code, signal) => resolve({ code, signal })));
    try {
      let tree = '';
      await until(() => {
        tree = String(spawnSync('xwininfo', ['-root', '-tree'], { env: display.env }).stdout);
        return tree.split('\n').some((l) => l.includes('"Moxel"') && l.includes(`${WIDTH}x${HEIGHT}+0+0`));
      }, 'a full-screen Moxel window', 120_000).catch((error) => assert.fail(`${error.message}\n${tree}\n${display.state()}\n${processState(saver)}\n${stderr.join('')}`));

      // The saver page is black around the slide; the test pattern brings colour and light. The
      // main window's page would be light all over, with no black border.
      await until(() => {
        const samples = screenSamples(display.env);
        if (!samples) return false;
        const corner = samples[0];
        const middle = samples[5 * 16 + 8];
        return corner < 16 && middle > 40;
      }, 'the slideshow showing on black', 30_000).catch((error) => assert.fail(`${error.message}\n${stderr.join('')}`));
      saveScreen(display.env, 'saver-window.png');

      const log = readFileSync(join(data(), 'slideshow', 'screen-saver.log'), 'utf8').trim().split('\n');
      assert.match(log.at(-1), /^\d+ start \[".*", "\/s", "--data-dir", ".*"\]$/);

      const pressed = pressKeys(display.env, 'a');
      assert.equal(pressed.status, 0, String(pressed.stderr));
      const timer = setTimeout(() => saver.kill('SIGKILL'), 60_000);
      const outcome = await exited;
      clearTimeout(timer);
      assert.deepEqual(outcome, { code: 0, signal: null }, stderr.join(''));
      const after = readFileSync(join(data(), 'slideshow', 'screen-saver.log'), 'utf8').trim().split('\n');
      assert.match(after.at(-1), /^\d+ quit$/);
    } finally {
      if (saver.exitCode === null && saver.signalCode === null) saver.kill('SIGKILL');
    }
  });

  it('gives the main window a native menu bar whose entries run the page\'s commands', async () => {
    const runtime = join(work, 'runtime');
    mkdirSync(runtime, { recursive: true, mode: 0o700 });
    const env = { ...display.env, XDG_RUNTIME_DIR: runtime };
    const main = spawn(moxelBinary, ['--data-dir', data()], { env, stdio: ['ignore', 'ignore', 'pipe'] });
    const stderr = [];
    main.stderr.on('data', (d) => stderr.push(String(d)));
    const exited = new Promise((resolve) => main.once('exit', (code, signal) => resolve({ code, signal })));
    try {
      let tree = '';
      await until(() => {
        tree = String(spawnSync('xwininfo', ['-root', '-tree'], { env }).stdout);
        return tree.split('\n').some((l) => l.includes('"Moxel"') && l.includes('1200x800'));
      }, 'the main window', 120_000).catch((error) => assert.fail(`${error.message}\n${tree}\n${display.state()}\n${processState(main)}\n${stderr.join('')}`));
      // The page has handed its menus over once the native bar is drawn above it: the bar's
      // strip is the toolkit's, not the page's tab row.
      await until(() => {
        const samples = screenSamples(env);
        return samples && samples[0] > 200;
      }, 'the window drawn', 30_000);
      // Drawn to the end: two looks at the screen in a row see the same picture.
      let lastLook = '';
      await until(() => {
        const look = JSON.stringify(screenSamples(env));
        const same = look === lastLook;
        lastLook = look;
        return same;
      }, 'the window at rest', 30_000);
      saveScreen(env, 'native-menu-bar.png');
      // F10 opens the first menu (File); Up wraps to its last entry, Exit, which the page runs
      // through its command registry: the window closes and the program ends. Each key waits until
      // the screen shows what the one before it did: a key sent while the menu is still opening
      // would reach the page instead.
      for (const [key, shown] of [
        ['F10', 'the File menu open'],
        ['Up', 'Exit lit in the File menu'],
      ]) {
        const before = screenLook(env);
        const step = pressKeys(env, key);
        assert.equal(step.status, 0, String(step.stderr));
        await until(() => {
          const now = screenLook(env);
          return now !== null && now !== before;
        }, `${shown} after ${key}`, 30_000).catch((error) => assert.fail(`${error.message}\n${processState(main)}\n${stderr.join('')}`));
      }
      saveScreen(env, 'native-menu-exit.png');
      const pressed = pressKeys(env, 'Return');
      assert.equal(pressed.status, 0, String(pressed.stderr));
      const timer = setTimeout(() => main.kill('SIGKILL'), 60_000);
      const outcome = await exited;
      clearTimeout(timer);
      assert.deepEqual(outcome, { code: 0, signal: null }, stderr.join(''));
    } finally {
      if (main.exitCode === null && main.signalCode === null) main.kill('SIGKILL');
    }
  });
});

// A real phone video (H.264 and AAC) from the sample files the test build fetches.
const phoneVideo = join(repoRoot, 'build/test/sample-media/deb/forensics-samples-files/movie1/VID_20191220_170832.mp4');

describe('the main window, as a new user tries it', { skip: skip || (!existsSync(phoneVideo) && cannotRun('the sample media are not fetched (make prefetch-sample-media)')) }, () => {
  let work;
  let display;
  const data = () => join(work, 'data');
  const env = () => ({ ...display.env, XDG_RUNTIME_DIR: join(work, 'runtime'), HOME: join(work, 'home') });
  // The main window's place on the screen, as X last reported it.
  let area = null;

  /** Waits until `place` (the main window's unless told) shows the same picture twice in a row. */
  async function atRest(place = area) {
    let lastLook = '';
    await until(() => {
      const look = screenLook(env(), place);
      const same = look !== null && look === lastLook;
      lastLook = look;
      return same;
    }, 'the window at rest', 60_000);
  }

  /**
   * The program in its window on the data folder, which opens at its default size and is then
   * given `size` as a user would drag its border; answers { child, stderr, url, watch } once its
   * page has drawn itself at that size and listens, as its ready mark says, and the window is at
   * rest. `watch` reads what the window's pages show (window-watch.mjs).
   */
  async function openWindow(size = DEFAULT_SIZE) {
    // Started in the home folder, where the print dialog's Print to File writes output.pdf.
    const child = spawn(moxelBinary, ['--data-dir', data()], {
      env: { ...env(), MOXEL_WINDOW_WATCH: join(work, 'watch.js') },
      cwd: join(work, 'home'),
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    const watch = readWatch(child.stderr);
    const stderr = [];
    child.stderr.on('data', (d) => stderr.push(String(d)));
    const said = () => `${display.state()}\n${processState(child)}\n${stderr.join('')}`;
    await until(() => (area = windowArea(env(), 'Moxel')), 'the main window', 120_000).catch((e) => assert.fail(`${e.message}\n${said()}`));
    // A later start asks the window's run where it listens; a run still busy drawing its window
    // may not answer in time, so the question is asked again until it has answered.
    let refused = '';
    const url = await until(
      () =>
        readyLineOf(data(), [], env()).then(
          (asked) => asked.url,
          (error) => {
            refused = error.message;
            return null;
          },
        ),
      () => `the window's run says where it listens: ${refused}\n${said()}`,
      120_000,
    );
    area = windowArea(env(), 'Moxel');
    assert.deepEqual({ width: area.width, height: area.height }, DEFAULT_SIZE, 'the window opens at its default size');
    if (size.width !== area.width || size.height !== area.height) area = await resizeWindow(env(), 'Moxel', size);
    // The native menu bar stands above the page, so the page is as wide as the window and a
    // little lower.
    await watch
      .until((r) => r.kind === 'page' && r.from === 'main' && r.ready === 'true' && r.width === area.width && r.height < area.height, `its ready mark at ${size.width}×${size.height}`, { ms: 120_000 })
      .catch((e) => assert.fail(`${e.message}\n${said()}`));
    await atRest();
    return { child, stderr, url, watch };
  }

  async function closeWindow(run) {
    const outcome = await stopMoxel(run);
    assert.deepEqual(outcome, { code: 0, signal: null }, run.stderr.join(''));
  }

  /** Where the middle of the watched element `name` is on the screen, as the window `from` draws it now. */
  function onScreen(run, name, from = 'main') {
    const record = run.watch.latest(from);
    const box = record?.boxes[name];
    assert.ok(box, `the ${from} window's page draws no ${name}: ${JSON.stringify(record)}`);
    const place = from === 'main' ? area : windowArea(env(), 'Moxel viewer');
    // The page fills its window below the native menu bar, if any.
    const top = place.y + place.height - record.height;
    return { x: place.x + Math.round(box.x + box.width / 2), y: top + Math.round(box.y + box.height / 2) };
  }

  /**
   * Scrolls the grid with the mouse wheel, as a user does, until the watched cell `name` lies
   * whole inside the page: a library longer than the window has cells below its foot.
   */
  async function inSight(run, name) {
    const whole = (r) => {
      const box = r.boxes[name];
      const grid = r.boxes.grid;
      return box && grid && box.y >= grid.y && box.y + box.height <= Math.min(grid.y + grid.height, r.height);
    };
    for (let tries = 0; tries < 20; tries++) {
      const record = run.watch.latest('main');
      if (whole(record)) return;
      const { grid } = record.boxes;
      const box = record.boxes[name];
      assert.ok(grid, `the main window's page draws no grid: ${JSON.stringify(record.boxes)}`);
      const at = onScreen(run, 'grid');
      const since = run.watch.said.length;
      const sent = pressKeys(env(), `wheel:${at.x}:${at.y}:${!box || box.y > grid.y ? 2 : -2}`);
      assert.equal(sent.status, 0, String(sent.stderr));
      // The page says where the cell stands once it has begun to scroll. WebKit scrolls a wheel's
      // steps smoothly, over several frames: a cell read in the middle of that would be clicked
      // where the next cell down comes to stand, so the place is read again once the window is
      // at rest.
      await run.watch.until((r) => r.kind === 'page' && r.from === 'main' && JSON.stringify(r.boxes[name]) !== JSON.stringify(box), `the grid scrolled towards ${name}`, { since });
      await atRest();
      console.log(`# the grid scrolled towards ${name}: ${JSON.stringify(box)} to ${JSON.stringify(run.watch.latest('main').boxes[name])}`);
    }
    assert.fail(`${name} never came whole into the grid: ${JSON.stringify(run.watch.latest('main').boxes)}`);
  }

  /**
   * Clicks (or double-clicks, `kind` "dblclick") the watched element `name` where the window draws
   * it, and waits until the page says it took the press there and then `shows` a page record (of
   * the window `pageShows`, or of either window when it says "either").
   */
  async function press(run, name, shows, what, { kind = 'click', from = 'main', pageShows = from, mayChangeNothing = false } = {}) {
    if (from === 'main' && name.endsWith('Cell')) await inSight(run, name);
    const at = onScreen(run, name, from);
    const since = run.watch.said.length;
    const sent = pressKeys(env(), `${kind}:${at.x}:${at.y}`);
    assert.equal(sent.status, 0, String(sent.stderr));
    const record = run.watch.latest(from);
    const top = (from === 'main' ? area : windowArea(env(), 'Moxel viewer')).height - record.height;
    const down = await run.watch.until((r) => r.kind === 'pointerdown' && r.from === from, `the press on ${name} at ${at.x},${at.y} of the screen`, { since }).catch((e) => {
      saveScreen(env(), `window-press-lost-${name}.png`, MAIN_SCREEN);
      assert.fail(`${e.message}\n(the page is ${record.width}×${record.height}, ${top} px below the window's top)\n${display.state()}`);
    });
    // A press on a grid cell names the cell it landed on: another cell means the grid moved
    // between the look and the press.
    const label = /aria-label\*="([^"]+)"/.exec(WATCHED[name].css)?.[1];
    if (label && down.target.includes('aria-label="') && !down.target.includes(label)) {
      const moves = run.watch.said.slice(since).filter((r) => r.kind === 'page' && r.from === from).map((r) => JSON.stringify(r.boxes[name]));
      assert.fail(`the press meant for ${name} at ${at.x},${at.y} landed on ${down.target}; the page drew ${name} at ${JSON.stringify(record.boxes[name])}, then ${moves.join(', ')}`);
    }
    const wanted = (r) => r.kind === 'page' && (pageShows === 'either' || r.from === pageShows) && shows(r);
    // A page writes a record only when it changes: a press on what is already chosen (the tool a
    // tab opens with) leaves its last record as the page stands.
    const asItStands = [run.watch.latest('main'), run.watch.latest('viewer')].find((r) => r && wanted(r));
    if (mayChangeNothing && asItStands) return asItStands;
    return run.watch.until(wanted, what, { since }).catch((e) => {
      saveScreen(env(), `window-not-shown-${name}.png`, MAIN_SCREEN);
      // What was pressed and where the press landed tell a grid that moved from a page that
      // showed the wrong thing.
      e.message += `\nthe press on ${name} at ${at.x},${at.y} landed on ${down.target}, where the page drew ${name} at ${JSON.stringify(record.boxes[name])}`;
      throw e;
    });
  }

  /** The saved frames beside the videos ("…-0m1.600s.jpg", "…-0m1.600s (2).jpg"). */
  const framesSaved = () => readdirSync(join(work, 'Videos')).filter((name) => /-\d+m[\d.]+s(?: \(\d+\))?\.jpg$/.test(name)).length;

  /**
   * Clicks Save frame in the viewer of the window `from` and waits until one frame more lies beside
   * the videos: a frame of the video on screen was drawn and saved. Files, not the library's count,
   * which leaves out a frame that is a copy of one saved before (the same last frame of a clip).
   * A click, not the S key: with no window manager on the screen, the keyboard stays with
   * whichever window had it.
   */
  async function saveFrame(run, from) {
    const count = framesSaved() + 1;
    await run.watch.until((r) => r.kind === 'page' && r.from === from && r.boxes.saveFrameButton, `the ${from} viewer's Save frame`);
    await press(run, 'saveFrameButton', (r) => r.boxes.viewerNote?.text.startsWith('Saved as a new photo'), `the ${from} viewer saying it saved the frame`, { from });
    await until(async () => framesSaved() >= count, `a frame of the video saved (${count} frames beside the videos)`, 60_000).catch((e) => {
      saveScreen(env(), `window-no-frame-saved-${count}.png`, MAIN_SCREEN);
      const pages = ['main', 'viewer'].map((from) => JSON.stringify(run.watch.latest(from)?.boxes ?? null));
      assert.fail(`${e.message}\nthe pages show: ${pages.join('\n')}\n${run.stderr.join('').split('\n').filter((l) => !l.includes('moxel-watch')).join('\n')}`);
    });
  }

  /**
   * Waits until the window `from` says its video has played to its end. A player that stops for
   * good on its way (its controls then show no time, only "--:--") fails here.
   */
  async function playsToItsEnd(run, from, what) {
    await run.watch.until((r) => r.kind === 'page' && r.from === from && r.boxes.video?.ended === true, `${what} played to its end`).catch((e) => {
      saveScreen(env(), `window-video-stopped-${from}.png`, MAIN_SCREEN);
      const media = run.watch.said.filter((r) => r.kind === 'media' && r.from === from).slice(-20);
      assert.fail(`${e.message}\nthe player said: ${JSON.stringify(media.map((r) => [r.type, r.at, r.readyState, r.networkState, r.src]))}\nthe video: ${JSON.stringify(run.watch.latest(from)?.boxes.video)}`);
    });
  }

  /** Whether a tooltip is drawn on the screen: a mapped window of the tooltip kind. */
  function tooltipShown() {
    const children = String(spawnSync('xwininfo', ['-root', '-children'], { env: env() }).stdout);
    for (const id of children.match(/0x[0-9a-f]+/g)?.slice(3) ?? []) {
      const kind = String(spawnSync('xprop', ['-id', id, '_NET_WM_WINDOW_TYPE'], { env: env() }).stdout);
      if (!kind.includes('_NET_WM_WINDOW_TYPE_TOOLTIP')) continue;
      if (String(spawnSync('xwininfo', ['-id', id], { env: env() }).stdout).includes('IsViewable')) return true;
    }
    return false;
  }

  /**
   * Whether a page record shows a video the viewer has taken as ready (its own mark, set once the
   * video's size and length are known), with a picture: only then can a frame of it be saved.
   */
  const videoReady = (r) => r.boxes.video?.ready === 'true' && r.boxes.video.videoWidth > 0;

  // The long-tail clip each viewer plays: its watched cell and its file.
  const TAILS = [
    { cell: 'tailCell', name: 'long-tail-index' },
    { cell: 'otherTailCell', name: 'long-tail-other' },
  ];
  const tailClip = (tail) => join(work, 'Videos', `${tail.name}.mp4`);

  /** A picture file as 16×10 grey samples, read by ffmpeg. */
  function greySamples(file) {
    const read = spawnSync('ffmpeg', ['-v', 'error', '-i', file, '-vf', 'scale=16:10', '-pix_fmt', 'gray', '-f', 'rawvideo', '-']);
    assert.equal(read.stdout.length, 160, `ffmpeg read ${file}: ${read.stderr}`);
    return [...read.stdout];
  }
  /** The frame of a video at `at` seconds as ffmpeg decodes it, in full-range colour as a page draws it, as samples. */
  function frameSamples(video, at) {
    const file = join(work, `ffmpeg-frame-${at}.png`);
    const made = spawnSync('ffmpeg', ['-v', 'error', '-y', '-ss', String(at), '-i', video, '-frames:v', '1', file]);
    assert.equal(made.status, 0, String(made.stderr));
    return greySamples(file);
  }
  /** How far apart two pictures' samples are: their mean difference, 0–255. */
  const distance = (a, b) => a.reduce((sum, v, i) => sum + Math.abs(v - b[i]), 0) / a.length;
  const mean = (a) => a.reduce((sum, v) => sum + v, 0) / a.length;

  /** The seconds a saved frame's file name gives ("…-0m10.800s.jpg"). */
  function namedTime(path) {
    // A second frame of the same time is told apart by " (2)".
    const m = /-(\d+)m(\d+(?:\.\d+)?)s(?: \(\d+\))?\.jpg$/.exec(path);
    assert.ok(m, `a frame's name with its time: ${path}`);
    return Number(m[1]) * 60 + Number(m[2]);
  }
  /** The seconds the viewer's frame line gives ("0:10.800 · frame 324"). */
  function lineTime(text) {
    const m = /^(\d+):(\d\d)\.(\d\d\d) · frame [\d,]+$/.exec(text ?? '');
    assert.ok(m, `the frame line: ${text}`);
    return Number(m[1]) * 60 + Number(m[2]) + Number(m[3]) / 1000;
  }

  /**
   * Clicks Save frame in the window `from` and waits until the viewer says it saved; answers the
   * new photo's path and the page record of that moment.
   */
  async function saveFrameOf(run, from, tail) {
    const frames = async () => (await ipcAt(run.url, 'list_photos', { offset: 0, limit: 50, kind: 'photo' })).body.filter((p) => p.path.includes(tail.name)).map((p) => p.path);
    const earlier = new Set(await frames());
    const shown = await press(run, 'saveFrameButton', (r) => r.boxes.viewerNote?.text.startsWith('Saved as a new photo'), `the ${from} viewer saying it saved the frame`, { from }).catch((e) => {
      assert.fail(`${e.message}\n${run.stderr.join('').split('\n').filter((l) => !l.includes('moxel-watch')).slice(-20).join('\n')}`);
    });
    let path;
    await until(async () => (path = (await frames()).find((p) => !earlier.has(p))), 'the saved frame in the library');
    return { path, shown };
  }

  /**
   * In the viewer `from`: the long-tail clip played to its end, two steps of "−1 s", and a frame
   * saved there is the frame at the time the line and the file name give, not the last one still
   * on screen; the save leaves the video where it stood. `at` names the window's size.
   */
  async function stepsBackFromTheEnd(run, from, tail, at) {
    await playsToItsEnd(run, from, 'the long-tail clip');
    await run.watch.until((r) => r.kind === 'page' && r.from === from && r.boxes.secondBack && r.boxes.framePosition, `the ${from} viewer's frame bar`);
    const end = await saveFrameOf(run, from, tail);
    let line = run.watch.latest(from).boxes.framePosition.text;
    for (const step of [1, 2]) {
      const before = line;
      // The line moves once the player stands one second back: nothing it passes on the way shows.
      const moved = await press(run, 'secondBack', (r) => r.boxes.framePosition && Math.abs(lineTime(before) - lineTime(r.boxes.framePosition.text) - 1) < 0.05, `the line one second back (${step})`, { from });
      line = moved.boxes.framePosition.text;
    }
    const asked = lineTime(line);
    assert.ok(Math.abs(asked - (namedTime(end.path) - 2)) < 0.05, `two seconds back from ${namedTime(end.path)} s the line reads ${line}`);
    await atRest(MAIN_SCREEN);
    saveScreen(env(), `window-${from}-back-two-seconds-${at}.png`, MAIN_SCREEN);
    const media = run.watch.said.filter((r) => r.kind === 'media' && r.from === from).slice(-12);
    console.log(`# ${from}: after the steps the player says ${JSON.stringify(run.watch.latest(from).boxes.video)}; its last events ${JSON.stringify(media.map((r) => [r.type, r.at, r.readyState]))}`);
    const total = Number(/\/ ([\d,]+)$/.exec(run.watch.latest(from).boxes.counter?.text ?? '')?.[1].replace(/,/g, ''));
    const back = await saveFrameOf(run, from, tail);
    assert.equal(namedTime(back.path), lineTime(back.shown.boxes.framePosition.text), `the frame is named by the time its line reads: ${back.path}`);
    // The picture saved is the frame ffmpeg finds at that time, not the end frame still shown.
    const saved = greySamples(back.path);
    const expected = frameSamples(tailClip(tail), namedTime(back.path));
    const last = greySamples(end.path);
    console.log(`# ${from}: ${line}; mean brightness saved ${mean(saved).toFixed(1)}, ffmpeg at that time ${mean(expected).toFixed(1)}, at the end ${mean(last).toFixed(1)}`);
    assert.ok(distance(saved, last) > 12, `the frame saved at ${line} differs from the end frame (distance ${distance(saved, last).toFixed(1)})`);
    assert.ok(distance(saved, expected) < 8, `the frame saved at ${line} is ffmpeg's frame at that time (distance ${distance(saved, expected).toFixed(1)})`);
    // The save added an item, which the pop-out hears as a new total: its video stays where it stood.
    if (from === 'viewer' && Number.isFinite(total)) await run.watch.until((r) => r.kind === 'page' && r.from === from && r.boxes.counter?.text.endsWith(`/ ${total + 1}`), 'the pop-out counting the saved frame');
    await atRest(MAIN_SCREEN);
    saveScreen(env(), `window-${from}-frame-saved-${at}.png`, MAIN_SCREEN);
    const after = run.watch.latest(from).boxes;
    assert.ok(after.video?.paused === true && Math.abs(after.video.at - asked) < 0.15, `after the save the video stands paused at ${asked} s: ${JSON.stringify(after.video)}`);
    assert.equal(after.framePosition?.text, line, 'after the save the line reads as before');
  }

  /**
   * The poster the window's page drew of the clip named `name` for the grid and the filmstrip is a
   * picture of the clip: as bright as ffmpeg's frame where the page takes it (1 s in, or the middle
   * of a shorter clip), not the black of a frame the page never had.
   */
  async function posterIsTheClips(run, name) {
    const clip = (await ipcAt(run.url, 'list_photos', { offset: 0, limit: 50, kind: 'video' })).body.find((p) => p.path.endsWith(`/${name}`));
    assert.ok(clip, `${name} is in the library`);
    const posters = join(data(), 'posters');
    const posterFile = () => (existsSync(posters) ? readdirSync(posters).find((n) => n.startsWith(`${clip.id}-`) && n.endsWith('.jpg')) : undefined);
    // A page that drew only black stores nothing and tries again a minute later.
    await until(() => posterFile() !== undefined, `${name} has a poster`, 150_000);
    const meanOf = (args) => spawnSync('ffmpeg', ['-v', 'error', ...args, '-vf', 'scale=1:1', '-pix_fmt', 'gray', '-f', 'rawvideo', '-']).stdout;
    const poster = meanOf(['-i', join(posters, posterFile())]);
    const at = Math.min(1, clip.duration_ms / 2000);
    const frame = meanOf(['-ss', String(at), '-i', clip.path, '-frames:v', '1']);
    assert.ok(poster.length === 1 && frame.length === 1, `ffmpeg read the poster of ${name} and its frame at ${at} s`);
    assert.ok(Math.abs(poster[0] - frame[0]) < 30, `the poster of ${name}: mean brightness ${poster[0]}, the clip's at ${at} s ${frame[0]}`);
  }

  /** Whether two boxes of a page record overlap. */
  const overlap = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'moxel-main-window-'));
    mkdirSync(join(work, 'runtime'), { recursive: true, mode: 0o700 });
    mkdirSync(join(work, 'home'), { recursive: true });
    mkdirSync(join(work, 'Videos'), { recursive: true });
    copyFileSync(phoneVideo, join(work, 'Videos', 'VID_20191220_170832.mp4'));
    makePictures(join(work, 'Videos'), 1, { size: '640x480' });
    // HEVC, as newer phones record, with AAC sound: Debian has no such sample, so ffmpeg makes one.
    ffmpeg(['-f', 'lavfi', '-i', 'testsrc=size=640x360:rate=30:duration=2', '-f', 'lavfi', '-i', 'sine=duration=2', '-c:v', 'libx265', '-tag:v', 'hvc1', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', join(work, 'Videos', 'hevc-clip.mp4')]);
    // A clip of several 4 MiB pieces with its index at its end, as a camera writes it while it
    // records (ffmpeg puts the index last unless told): noise keeps three seconds that large.
    const longClip = join(work, 'Videos', 'long-clip.mp4');
    ffmpeg(['-f', 'lavfi', '-i', 'testsrc=size=640x360:rate=30:duration=3,noise=alls=60:allf=t+u', '-f', 'lavfi', '-i', 'sine=duration=3', '-c:v', 'libx264', '-preset', 'ultrafast', '-crf', '16', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', longClip]);
    assert.ok(statSync(longClip).size > 6 << 20, `the long clip is ${statSync(longClip).size} bytes`);
    // Thirteen seconds over 8 MB, their index at their end, whose picture brightens second by
    // second: a frame two seconds before the end is darker than the last, by far more than noise
    // and JPEG. One for each viewer, a second apart in length, so no frame saved from one is a
    // copy of one saved from the other.
    for (const [name, seconds] of [['long-tail-index', 13], ['long-tail-other', 14]]) {
      const clip = join(work, 'Videos', `${name}.mp4`);
      ffmpeg(['-f', 'lavfi', '-i', `testsrc=size=640x360:rate=30:duration=${seconds},format=yuv420p,geq=lum='10+lum(X,Y)*0.1+12*T':cb='cb(X,Y)':cr='cr(X,Y)',noise=alls=40:allf=t+u`, '-f', 'lavfi', '-i', `sine=duration=${seconds}`, '-c:v', 'libx264', '-preset', 'ultrafast', '-crf', '26', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', clip]);
      assert.ok(statSync(clip).size > 8 << 20, `${name} is ${statSync(clip).size} bytes`);
    }
    writeWatch(join(work, 'watch.js'), WATCHED);
    const moxel = startMoxel(data());
    const browser = await startBrowser();
    const page = await browser.context.newPage();
    try {
      await page.goto(await moxel.ready);
      assert.equal((await ipc(page, 'scan_folders', { paths: [join(work, 'Videos')] })).status, 200);
      await until(async () => (await ipc(page, 'count_photos')).body === 6, 'the scan stored the videos and the photo', 60_000);
      // The photo to print, picked before the window opens, as a user picks it on an earlier day.
      const [photo] = (await ipc(page, 'list_photos', { offset: 0, limit: 10, kind: 'photo' })).body;
      assert.equal((await ipc(page, 'pick_photo', { id: photo.id, picked: true })).status, 200);
    } finally {
      await page.close();
      await browser.close();
      await stopMoxel(moxel);
    }
    // The map, place-name and landmark services answer from a closed loopback port, so the window's
    // program reaches no outside service: a phone video's place is asked for, and its map is drawn.
    const offline = 'http://127.0.0.1:1';
    const settings = ['geo.tile_server', 'geo.geocoder', 'geo.encyclopedia'].map((key) => `INSERT OR REPLACE INTO settings(key, value) VALUES ('${key}', '${offline}');`);
    const stored = spawnSync('sqlite3', [join(data(), 'moxel.db'), ...settings]);
    assert.equal(stored.status, 0, String(stored.stderr));
    display = await startDisplay(join(work, 'xvfb.log'), MAIN_SCREEN);
  });

  after(async () => {
    display?.stop();
    if (work) rmSync(work, { recursive: true, force: true });
  });

  /** Checks the viewer's caption against its Pick button and the video's time, as the window `from` draws them. */
  function checkViewer(record, at) {
    const { caption, pick } = record.boxes;
    assert.ok(caption && pick, `the viewer draws its caption and Pick: ${JSON.stringify(record.boxes)}`);
    assert.match(caption.text, /^20 Dec 2019, 17:08/, `the date line at ${at}`);
    assert.ok(!overlap(caption, pick), `the date line ${JSON.stringify(caption)} is clear of Pick ${JSON.stringify(pick)} at ${at}`);
    // WebKit's player draws its full-screen button in the top left corner of the video.
    const { video } = record.boxes;
    assert.ok(video, `the viewer shows the video at ${at}`);
    const corner = { x: video.x, y: video.y, width: 56, height: 40 };
    assert.ok(!overlap(caption, corner), `the date line ${JSON.stringify(caption)} is clear of the player's corner ${JSON.stringify(corner)} at ${at}`);
  }

  // The first run has the window at its smallest usual size, the second at a wide one.
  it('plays a phone video, and keeps the viewer choice and opens the pop-out on the video after a restart', async () => {
    const first = await openWindow(SMALL);
    try {
      // The grid's tile of the 1080p phone clip shows its picture once it is in sight.
      await inSight(first, 'phoneCell');
      await posterIsTheClips(first, 'VID_20191220_170832.mp4');
      saveScreen(env(), 'window-browse-1024x700.png', area);
      // The video plays in the window's own player: a frame of it can be drawn and saved.
      const playing = await press(first, 'phoneCell', (r) => videoReady(r) && !r.boxes.video.paused && r.boxes.pick, 'the phone video playing in the viewer', { kind: 'dblclick' });
      console.log(`# the viewer's video: ${JSON.stringify(playing.boxes.video)}`);
      checkViewer(playing, '1024×700');
      // The pointer over the video brings the player's controls up, over the picture, with the
      // video's time and length.
      spawnSync('python3', ['-c', MOVE_POINTER, String(area.x + 500), String(area.y + 300)], { env: env() });
      saveScreen(env(), 'window-video-plays-1024x700.png', area);
      await playsToItsEnd(first, 'main', 'the phone video in the window');
      await atRest();
      saveScreen(env(), 'window-video-controls-1024x700.png', area);
      await saveFrame(first, 'main');
      pressKeys(env(), 'Escape');
      await first.watch.until((r) => r.kind === 'page' && r.from === 'main' && !r.boxes.video && r.boxes.phoneCell, 'the grid again');
      // The View menu's "Open photos in a separate window", as the native menu bar runs it. The
      // page has taken the choice once a double-click opens the pop-out; only then is the run ended.
      assert.equal((await ipcAt(first.url, 'emit', { event: 'menu-chosen', payload: { id: 'view.viewerWindow' } })).status, 200);
      await press(first, 'phoneCell', (r) => r.boxes.caption?.text.startsWith('20 Dec 2019, 17:08'), 'the pop-out showing the video', { kind: 'dblclick', pageShows: 'viewer' });
    } finally {
      await closeWindow(first);
    }

    const second = await openWindow(WIDE);
    try {
      assert.equal(new URL(second.url).origin, new URL(first.url).origin, 'the pages are served where they were');
      saveScreen(env(), 'window-browse-1400x700.png', area);
      // The pop-out opens over the grid, under the pointer, on the video clicked: it saves a
      // frame of it too.
      const shown = await press(second, 'phoneCell', (r) => r.boxes.caption?.text.startsWith('20 Dec 2019, 17:08') && r.boxes.pick?.y > 8 && videoReady(r), 'the pop-out showing the phone video, ready', { kind: 'dblclick', pageShows: 'viewer' });
      console.log(`# the pop-out: ${JSON.stringify(shown.boxes)}`);
      checkViewer(shown, 'the pop-out');
      const popout = windowArea(env(), 'Moxel viewer');
      spawnSync('python3', ['-c', MOVE_POINTER, String(popout.x + 450), String(popout.y + 300)], { env: env() });
      saveScreen(env(), 'window-popout-video-plays-1400x700.png', MAIN_SCREEN);
      await playsToItsEnd(second, 'viewer', 'the phone video in the pop-out');
      await atRest(MAIN_SCREEN);
      saveScreen(env(), 'window-popout-video-1400x700.png', MAIN_SCREEN);
      await saveFrame(second, 'viewer');
    } finally {
      await closeWindow(second);
    }
  });

  it('prints one photo on A4 to a file as the one page the tool says, in a small and in a wide window', async () => {
    for (const size of [SMALL, WIDE]) {
      const run = await openWindow(size);
      // A run that failed with its print dialog open does not end by itself: its failure is the one told.
      await printsOnePage(run, size).catch(async (e) => {
        await stopMoxel(run);
        throw e;
      });
      await closeWindow(run);
    }
  });

  /** Prints the picked photo to a file from the window at `size`, through its Print tool and the system dialog. */
  async function printsOnePage(run, size) {
    const at = `${size.width}x${size.height}`;
    await press(run, 'sendTab', (r) => r.boxes.printTool, 'the Send tab');
    const tool = await press(run, 'printTool', (r) => r.boxes.printButton && r.boxes.pageCount?.text === '1 page. The first is shown above.', 'the Print tool with one page', { mayChangeNothing: true });
    // The words of the check box stand beside it.
    const { printCheck, printCheckWords } = tool.boxes;
    assert.ok(printCheck && printCheckWords, JSON.stringify(tool.boxes));
    assert.ok(printCheckWords.wordsX - (printCheck.x + printCheck.width) <= 12, `"Print the file name and date" starts ${printCheckWords.wordsX - (printCheck.x + printCheck.width)} px right of its check box at ${at}`);
    saveScreen(env(), `window-print-tool-ready-${at}.png`, area);
    // The pointer rests on Print… until its tooltip shows, as a user's does before the click.
    const printAt = onScreen(run, 'printButton');
    spawnSync('python3', ['-c', MOVE_POINTER, String(printAt.x), String(printAt.y)], { env: env() });
    await until(() => tooltipShown(), `the tooltip of Print… at ${at}`);
    let tree = '';
    await press(run, 'printButton', () => true, 'Print… pressed');
    await until(() => {
      tree = String(spawnSync('xwininfo', ['-root', '-tree'], { env: env() }).stdout);
      return tree.includes('"Print"') && windowArea(env(), 'Print');
    }, `the print dialog at ${at}`).catch((e) => {
      saveScreen(env(), `window-print-no-dialog-${at}.png`, MAIN_SCREEN);
      assert.fail(`${e.message}\n${tree}`);
    });
    await atRest(MAIN_SCREEN);
    saveScreen(env(), `window-print-dialog-${at}.png`, MAIN_SCREEN);
    assert.equal(tooltipShown(), false, `no tooltip over the print dialog at ${at}`);
    // Print to File, the dialog's only printer without a print server, writes output.pdf in the
    // current folder: the list has the focus, Down chooses the printer and Return prints.
    const output = join(work, 'home', 'output.pdf');
    rmSync(output, { force: true });
    const written = () => existsSync(output) && readFileSync(output).includes('%%EOF');
    let pressed = 0;
    await until(() => {
      if (written()) return true;
      if (Date.now() - pressed > 3000) {
        pressKeys(env(), 'Down', 'Return');
        pressed = Date.now();
      }
      return false;
    }, `the printed file at ${at}`).catch((e) => {
      saveScreen(env(), `window-print-not-written-${at}.png`, MAIN_SCREEN);
      throw e;
    });
    const pdf = readFileSync(output).toString('latin1');
    assert.equal(pdf.match(/\/Type\s*\/Page(?!s)/g)?.length, 1, `one page printed at ${at}`);
    // The dialog has gone once the file is written; the tool is back under it.
    await until(() => !String(spawnSync('xwininfo', ['-root', '-tree'], { env: env() }).stdout).includes('"Print"'), 'the print dialog closed');
    await atRest();
    saveScreen(env(), `window-print-tool-${at}.png`, area);
  }

  // At the window's default size.
  it('plays an HEVC video in whichever viewer the user chose', async () => {
    const run = await openWindow();
    try {
      // The viewer the earlier test chose: the pop-out, or the window's own when that test ended early.
      await press(run, 'hevcCell', videoReady, 'a viewer showing the HEVC video, ready', { kind: 'dblclick', pageShows: 'either' });
      // The test pattern lights the middle of the viewer once the video's frames are drawn, while
      // its foot stays dark: the pop-out's own when it opened, whose window is white until its
      // page has drawn.
      await until(() => {
        const samples = screenSamples(env(), windowArea(env(), 'Moxel viewer') ?? area);
        return samples && samples[4 * 16 + 5] > 60 && samples[9 * 16 + 3] < 40;
      }, 'the video drawn').catch((e) => {
        saveScreen(env(), 'window-hevc-video-not-drawn.png', MAIN_SCREEN);
        throw e;
      });
      saveScreen(env(), 'window-hevc-video-plays.png', MAIN_SCREEN);
      const from = windowArea(env(), 'Moxel viewer') ? 'viewer' : 'main';
      await playsToItsEnd(run, from, 'the HEVC video');
      await saveFrame(run, from);
      // The frame saved is the pattern's, not a black picture of a video that never decoded.
      const newest = (await ipcAt(run.url, 'list_photos', { offset: 0, limit: 20, kind: 'photo' })).body.find((p) => p.path.includes('hevc-clip'));
      assert.ok(newest, 'a frame of the HEVC video was saved');
      const grey = spawnSync('ffmpeg', ['-v', 'error', '-i', newest.path, '-vf', 'scale=1:1', '-pix_fmt', 'gray', '-f', 'rawvideo', '-']);
      assert.ok(grey.stdout.length === 1 && grey.stdout[0] > 40, `the saved frame's mean brightness ${grey.stdout[0]}`);
      await posterIsTheClips(run, 'hevc-clip.mp4');
    } finally {
      await closeWindow(run);
    }
  });

  // The viewer chosen, then the other one after a restart: each steps back from the end and saves.
  it('saves the frame the line names after "−1 s" from the end of a video, in both viewers', async () => {
    const seen = [];
    for (const [size, tail] of [
      [SMALL, TAILS[0]],
      [WIDE, TAILS[1]],
    ]) {
      const run = await openWindow(size);
      try {
        await press(run, tail.cell, videoReady, 'a viewer showing the long-tail clip, ready', { kind: 'dblclick', pageShows: 'either' });
        const from = windowArea(env(), 'Moxel viewer') ? 'viewer' : 'main';
        assert.ok(!seen.includes(from), `the ${from} viewer again after the choice was changed`);
        seen.push(from);
        await stepsBackFromTheEnd(run, from, tail, `${size.width}x${size.height}`);
        // Escape closes the viewer: the pop-out's window goes, the main window's shows the grid.
        pressKeys(env(), 'Escape');
        if (from === 'main') await run.watch.until((r) => r.kind === 'page' && r.from === 'main' && !r.boxes.video && r.boxes.tailCell, 'the grid again');
        else await until(() => !windowArea(env(), 'Moxel viewer'), 'the pop-out closed');
        // The View menu's other viewer entry switches to the other viewer. The page has taken the
        // choice once a double-click opens that viewer; only then is the run ended.
        const other = from === 'main' ? { id: 'view.viewerWindow', opens: 'viewer' } : { id: 'view.viewerFull', opens: 'main' };
        assert.equal((await ipcAt(run.url, 'emit', { event: 'menu-chosen', payload: { id: other.id } })).status, 200);
        await press(run, tail.cell, (r) => Boolean(r.boxes.counter), `the ${other.opens} viewer after the choice`, { kind: 'dblclick', pageShows: other.opens });
      } finally {
        await closeWindow(run);
      }
    }
  });

  it('plays a video of several pieces, its index at its end, to its end', async () => {
    const run = await openWindow();
    try {
      await press(run, 'longCell', videoReady, 'a viewer showing the long video, ready', { kind: 'dblclick', pageShows: 'either' });
      const from = windowArea(env(), 'Moxel viewer') ? 'viewer' : 'main';
      // Its pictures keep coming to its last second: a video whose first piece the player took
      // for the whole file jumps to its end from there.
      await run.watch.until((r) => r.kind === 'page' && r.from === from && r.boxes.video?.at >= 2.5 && !r.boxes.video.ended, 'the long video in its last second').catch((e) => {
        saveScreen(env(), 'window-long-video-cut.png', MAIN_SCREEN);
        throw e;
      });
      await playsToItsEnd(run, from, 'the long video');
    } finally {
      await closeWindow(run);
    }
  });
});
