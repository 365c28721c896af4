// The program's own windows on a virtual X display. The screen saver as the desktop starts it:
// `moxel /s` opens a full-screen window on the flagged slideshow, and a real key press ends the
// process; the switches are also asked through `is_saver_mode` on runs that print their address.
// The main window: its native menu bar holds the page's menus, and an entry chosen there runs
// the page's command. Skipped without xvfb-run, xwininfo or python3 (which sends keys through the
// XTEST extension).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createHash } from 'node:crypto';
import { createInterface } from 'node:readline';
import { cannotRun, distBuilt, repoRoot, screenshotsDir, startBrowser, until } from './harness.mjs';
import { ffmpeg, ipc, makePictures, moxelBinary, startMoxel, stopMoxel } from './moxel.mjs';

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
// The height of the main window's native menu bar above its web view.
const MENU_BAR = 26;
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
// Key names, and `click:X:Y` or `dblclick:X:Y` for the first mouse button at a point of the screen.
const pressKeys = (env, ...keys) => spawnSync('python3', ['-c', PRESS_KEYS, ...keys], { env });

// A new size for a top-level window, as a window manager gives it when the user drags its border:
// the arguments are the window's id, its width and its height.
const RESIZE_WINDOW = `
import ctypes, sys
x = ctypes.CDLL('libX11.so.6')
x.XOpenDisplay.restype = ctypes.c_void_p; x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XResizeWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_uint, ctypes.c_uint]
x.XFlush.argtypes = [ctypes.c_void_p]; x.XCloseDisplay.argtypes = [ctypes.c_void_p]
d = x.XOpenDisplay(None)
assert d, 'no display'
x.XResizeWindow(d, int(sys.argv[1], 0), int(sys.argv[2]), int(sys.argv[3]))
x.XFlush(d)
x.XCloseDisplay(d)
`;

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

/**
 * An Xvfb screen of its own, up until `stop`; answers { env, stop, state }. The screen ends with
 * the command xvfb-run runs, so that command waits for ever: a loaded machine may take many
 * minutes over the tests, and a screen gone in the middle leaves a program no display to open.
 */
async function startDisplay(errors, screen = { width: WIDTH, height: HEIGHT }) {
  // The X server's own messages go to `errors`, for a failure to show. Without -noreset it resets
  // whenever its last client leaves and turns away whoever connects meanwhile: a program starting
  // while the test polls the screen with short-lived clients would find no display.
  const child = spawn('xvfb-run', ['-a', '-e', errors, '-s', `-screen 0 ${screen.width}x${screen.height}x24 -noreset`, 'sh', '-c', 'echo "$DISPLAY $XAUTHORITY"; exec sleep infinity'], {
    stdio: ['ignore', 'pipe', 'ignore'],
    detached: true,
  });
  const line = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('xvfb-run gave no display within 20 s')), 20_000);
    createInterface({ input: child.stdout }).once('line', (l) => {
      clearTimeout(timer);
      resolve(l);
    });
  });
  const [display, authority] = line.trim().split(' ');
  return {
    env: { ...process.env, DISPLAY: display, XAUTHORITY: authority ?? '' },
    stop: () => {
      try {
        process.kill(-child.pid, 'SIGTERM');
      } catch {
        // already gone
      }
    },
    state: () => {
      const said = existsSync(errors) ? readFileSync(errors, 'utf8').trim() : '';
      const ran = child.exitCode === null && child.signalCode === null ? `the virtual screen ${display} runs` : `the virtual screen ${display} ended: ${child.exitCode ?? child.signalCode}`;
      return said ? `${ran}; the X server said:\n${said}` : ran;
    },
  };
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
    display = await startDisplay(join(work, 'xvfb.log'));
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
  let browser;
  const data = () => join(work, 'data');
  const env = () => ({ ...display.env, XDG_RUNTIME_DIR: join(work, 'runtime'), HOME: join(work, 'home') });
  // The main window's place on the screen, as X last reported it.
  let area = null;

  /** Waits until the main window, drawn at `area`, shows the same picture twice in a row. */
  async function atRest() {
    let lastLook = '';
    await until(() => {
      const look = screenLook(env(), area);
      const same = look !== null && look === lastLook;
      lastLook = look;
      return same;
    }, 'the window at rest', 60_000);
  }

  /**
   * The program in its window on the data folder, which opens at its default size and is then
   * given `size` as a user would drag its border; answers { child, stderr, url } once the page is
   * drawn at that size and at rest.
   */
  async function openWindow(size = DEFAULT_SIZE) {
    // Started in the home folder, where the print dialog's Print to File writes output.pdf.
    const child = spawn(moxelBinary, ['--data-dir', data()], { env: env(), cwd: join(work, 'home'), stdio: ['ignore', 'ignore', 'pipe'] });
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
    await until(async () => (await ipcAt(url, 'count_photos')).status === 200, 'set-up done');
    area = windowArea(env(), 'Moxel');
    assert.deepEqual({ width: area.width, height: area.height }, DEFAULT_SIZE, 'the window opens at its default size');
    if (size.width !== area.width || size.height !== area.height) area = await resizeWindow(env(), 'Moxel', size);
    await atRest();
    return { child, stderr, url };
  }

  async function closeWindow(run) {
    const outcome = await stopMoxel(run);
    assert.deepEqual(outcome, { code: 0, signal: null }, run.stderr.join(''));
  }

  /** A page in Chromium laid out at the size of the window's web view, below its native menu bar. */
  async function pageAtWindowSize(url) {
    const page = await browser.context.newPage();
    await page.setViewportSize({ width: area.width, height: area.height - MENU_BAR });
    await page.goto(url);
    return page;
  }

  /** Where a control of a page laid out at the web view's size is on the screen. */
  async function placeOf(locator) {
    await locator.waitFor();
    const box = await locator.boundingBox();
    return { x: area.x + Math.round(box.x + box.width / 2), y: area.y + Math.round(box.y + box.height / 2) + MENU_BAR };
  }

  /** Where a grid cell whose label has `name` is on the screen, from the same page in Chromium. */
  async function cellOnScreen(url, name) {
    const page = await pageAtWindowSize(url);
    try {
      return await placeOf(page.locator(`button.face[aria-label*="${name}"]`).first());
    } finally {
      await page.close();
    }
  }

  /** Double-clicks the cell at `at` until the pop-out viewer window is there. */
  async function popoutOpenedOn(at) {
    let tree = '';
    let clicked = 0;
    await until(() => {
      tree = String(spawnSync('xwininfo', ['-root', '-tree'], { env: env() }).stdout);
      if (tree.includes('"Moxel viewer"')) return true;
      if (Date.now() - clicked > 3000) {
        pressKeys(env(), `dblclick:${at.x}:${at.y}`);
        clicked = Date.now();
      }
      return false;
    }, 'the pop-out viewer window').catch((e) => assert.fail(`${e.message}\n${tree}`));
  }

  /** Presses S until the library holds one item more: a frame of the video on screen was drawn and saved. */
  async function saveFrame(url) {
    const count = (await ipcAt(url, 'count_photos')).body + 1;
    let pressed = 0;
    await until(async () => {
      if ((await ipcAt(url, 'count_photos')).body >= count) return true;
      if (Date.now() - pressed > 3000) {
        pressKeys(env(), 's');
        pressed = Date.now();
      }
      return false;
    }, `a frame of the video saved (the library holds ${count} items)`, 60_000).catch((e) => {
      saveScreen(env(), `window-no-frame-saved-${count}.png`, MAIN_SCREEN);
      throw e;
    });
  }

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'moxel-main-window-'));
    mkdirSync(join(work, 'runtime'), { recursive: true, mode: 0o700 });
    mkdirSync(join(work, 'home'), { recursive: true });
    mkdirSync(join(work, 'Videos'), { recursive: true });
    copyFileSync(phoneVideo, join(work, 'Videos', 'VID_20191220_170832.mp4'));
    makePictures(join(work, 'Videos'), 1, { size: '640x480' });
    // HEVC, as newer phones record, with AAC sound: Debian has no such sample, so ffmpeg makes one.
    ffmpeg(['-f', 'lavfi', '-i', 'testsrc=size=640x360:rate=30:duration=2', '-f', 'lavfi', '-i', 'sine=duration=2', '-c:v', 'libx265', '-tag:v', 'hvc1', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', join(work, 'Videos', 'hevc-clip.mp4')]);
    const moxel = startMoxel(data());
    browser = await startBrowser();
    const page = await browser.context.newPage();
    try {
      await page.goto(await moxel.ready);
      assert.equal((await ipc(page, 'scan_folders', { paths: [join(work, 'Videos')] })).status, 200);
      await until(async () => (await ipc(page, 'count_photos')).body === 3, 'the scan stored the videos and the photo', 60_000);
      // The photo to print, picked before the window opens, as a user picks it on an earlier day.
      const [photo] = (await ipc(page, 'list_photos', { offset: 0, limit: 10, kind: 'photo' })).body;
      assert.equal((await ipc(page, 'pick_photo', { id: photo.id, picked: true })).status, 200);
    } finally {
      await page.close();
      await stopMoxel(moxel);
    }
    display = await startDisplay(join(work, 'xvfb.log'), MAIN_SCREEN);
  });

  after(async () => {
    await browser?.close();
    display?.stop();
    if (work) rmSync(work, { recursive: true, force: true });
  });

  // The first run has the window at its smallest usual size, the second at a wide one.
  it('plays a phone video, and keeps the viewer choice and opens the pop-out on the video after a restart', async () => {
    const first = await openWindow(SMALL);
    try {
      const at = await cellOnScreen(first.url, 'VID_20191220_170832.mp4');
      await atRest();
      saveScreen(env(), 'window-browse-1024x700.png', area);
      // A double-click that came while the start's rescan reloaded the grid is lost: the user
      // tries again. The viewer is near black where the grid is light.
      let clicked = 0;
      await until(() => {
        const samples = screenSamples(env(), area);
        if (samples && samples[9 * 16 + 3] < 40) return true;
        if (Date.now() - clicked > 3000) {
          pressKeys(env(), `dblclick:${at.x}:${at.y}`);
          clicked = Date.now();
        }
        return false;
      }, 'the viewer open');
      // The video plays in the window's own player: a frame of it can be drawn and saved.
      await saveFrame(first.url);
      saveScreen(env(), 'window-video-plays-1024x700.png', area);
      pressKeys(env(), 'Escape');
      // The View menu's "Open photos in a separate window", as the native menu bar runs it. The
      // page has taken the choice once a double-click opens the pop-out; only then is the run ended.
      assert.equal((await ipcAt(first.url, 'emit', { event: 'menu-chosen', payload: { id: 'view.viewerWindow' } })).status, 200);
      await popoutOpenedOn(at);
    } finally {
      await closeWindow(first);
    }

    const second = await openWindow(WIDE);
    try {
      assert.equal(new URL(second.url).origin, new URL(first.url).origin, 'the pages are served where they were');
      const at = await cellOnScreen(second.url, 'VID_20191220_170832.mp4');
      await atRest();
      saveScreen(env(), 'window-browse-1400x700.png', area);
      await popoutOpenedOn(at);
      // The pop-out opens over the grid, under the pointer, on the video clicked: it saves a
      // frame of it too.
      await saveFrame(second.url);
      saveScreen(env(), 'window-popout-video-1400x700.png', MAIN_SCREEN);
    } finally {
      await closeWindow(second);
    }
  });

  it('prints one photo on A4 to a file as the one page the tool says, in a small and in a wide window', async () => {
    // Now and then, on a loaded machine, the window's page takes none of the clicks for a whole
    // minute while its menu bar still answers (the cause is not known yet); the window is then
    // started again, once for each size.
    for (const size of [SMALL, WIDE])
      for (let start = 1; ; start++) {
        const run = await openWindow(size);
        try {
          if (await printsOnePage(run, size, start === 2)) break;
        } finally {
          await closeWindow(run);
        }
      }
  });

  /** Prints the picked photo to a file from the window at `size`; false when no click reached the page and `last` is not set. */
  async function printsOnePage(run, size, last) {
    const at = `${size.width}x${size.height}`;
    // The same clicks in Chromium at the web view's size tell where each control is on screen.
    const page = await pageAtWindowSize(run.url);
    try {
      const tab = page.getByRole('tab', { name: 'Send' });
      const tabAt = await placeOf(tab);
      await tab.click();
      const tool = page.getByRole('navigation', { name: 'Tools' }).getByRole('button', { name: 'Print', exact: true });
      const toolAt = await placeOf(tool);
      await tool.click();
      await page.getByText('1 page. The first is shown above.').waitFor();
      const printAt = await placeOf(page.getByRole('button', { name: 'Print…' }));
      // Each try clicks the tab, the tool and then Print… in the window, a moment apart, so a
      // click the window took before it was drawn is made again. WebKit's form controls stand a
      // little taller than Chromium's, so the button may sit a few lines lower in the window:
      // each try clicks further down, where nothing else is.
      let tree = '';
      let tried = 0;
      let lower = 0;
      const pause = () => new Promise((r) => setTimeout(r, 700));
      const reached = await until(async () => {
        tree = String(spawnSync('xwininfo', ['-root', '-tree'], { env: env() }).stdout);
        if (tree.includes('"Print"')) return true;
        if (Date.now() - tried > 4000) {
          tried = Date.now();
          pressKeys(env(), `click:${tabAt.x}:${tabAt.y}`);
          await pause();
          pressKeys(env(), `click:${toolAt.x}:${toolAt.y}`);
          await pause();
          pressKeys(env(), `click:${printAt.x}:${printAt.y + lower}`);
          lower = (lower + 10) % 80;
        }
        return false;
      }, `the print dialog at ${at}`).then(() => true, (e) => {
        saveScreen(env(), `window-print-no-dialog-${at}.png`, MAIN_SCREEN);
        if (last) assert.fail(`${e.message}\n${tree}`);
        console.log(`# started again: ${e.message}`);
        return false;
      });
      if (!reached) return false;
    } finally {
      await page.close();
    }
    saveScreen(env(), `window-print-dialog-${at}.png`, MAIN_SCREEN);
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
    return true;
  }

  // At the window's default size.
  it('plays an HEVC video in whichever viewer the user chose', async () => {
    const run = await openWindow();
    try {
      const at = await cellOnScreen(run.url, 'hevc-clip.mp4');
      let clicked = 0;
      await until(() => {
        const samples = screenSamples(env(), area);
        const tree = String(spawnSync('xwininfo', ['-root', '-tree'], { env: env() }).stdout);
        if ((samples && samples[9 * 16 + 3] < 40) || tree.includes('"Moxel viewer"')) return true;
        if (Date.now() - clicked > 3000) {
          pressKeys(env(), `dblclick:${at.x}:${at.y}`);
          clicked = Date.now();
        }
        return false;
      }, 'a viewer open');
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
      await saveFrame(run.url);
      // The frame saved is the pattern's, not a black picture of a video that never decoded.
      const newest = (await ipcAt(run.url, 'list_photos', { offset: 0, limit: 20, kind: 'photo' })).body.find((p) => p.path.includes('hevc-clip'));
      assert.ok(newest, 'a frame of the HEVC video was saved');
      const grey = spawnSync('ffmpeg', ['-v', 'error', '-i', newest.path, '-vf', 'scale=1:1', '-pix_fmt', 'gray', '-f', 'rawvideo', '-']);
      assert.ok(grey.stdout.length === 1 && grey.stdout[0] > 40, `the saved frame's mean brightness ${grey.stdout[0]}`);
    } finally {
      await closeWindow(run);
    }
  });
});
