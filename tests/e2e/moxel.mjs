// The real program for browser tests: where it is built, real picture files made by ffmpeg, starting
// `moxel --headless` on a data folder of the test and ending it, and calling a command from a page.
import { spawn, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { copyFileSync, existsSync, lstatSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, relative } from 'node:path';
import { createInterface } from 'node:readline';
import { programStopping, repoRoot, settled, startBrowser, until } from './harness.mjs';

const candidates = [process.env.MOXEL_BIN, join(repoRoot, 'build/test/src/app/moxel'), join(repoRoot, 'build/dev/src/app/moxel')];
export const moxelBinary = candidates.find((p) => p && existsSync(p)) ?? null;

const testModels = [join(repoRoot, 'build/test/tests/analysis/test-models'), join(repoRoot, 'build/dev/tests/analysis/test-models')].find(
  (p) => existsSync(join(p, 'digests.txt')),
);
const MODEL_VERSIONS = { clip: 'clip-b32-q8-1', faces: 'yunet2023mar-sface2021dec-1' };

/** The test models' files (tools/make-test-models): where each is built and its table line. */
function testModelFiles() {
  if (!testModels) throw new Error('the test models are not built (make build-test makes them)');
  const files = [];
  for (const line of readFileSync(join(testModels, 'digests.txt'), 'utf8').split('\n')) {
    const [path, size, sha] = line.trim().split(/\s+/);
    const version = MODEL_VERSIONS[path?.split('/')[0]];
    if (!version) continue;
    const name = path.slice(path.indexOf('/') + 1);
    // A closed loopback port: a file missing from the data folder is never fetched from a host.
    files.push({ path, version, name, line: `${version} ${name} http://127.0.0.1:1/${name} ${size} ${sha}` });
  }
  return files;
}

/**
 * Puts the small test models in the data folder as if downloaded, and answers the environment that
 * points the program at their digest table. The face model finds one face at a fixed place of
 * every picture; its embeddings follow the colours.
 */
export function installTestModels(dataDir) {
  const files = testModelFiles();
  for (const file of files) {
    mkdirSync(join(dataDir, 'models', file.version), { recursive: true });
    copyFileSync(join(testModels, file.path), join(dataDir, 'models', file.version, file.name));
  }
  const table = join(dataDir, 'test-model-table.txt');
  writeFileSync(table, `${files.map((f) => f.line).join('\n')}\n`);
  return { MOXEL_MODEL_TABLE: table };
}

// A run without the test models would download the real ones from their public hosts at start-up.
// Every program these tests start (all of them inherit this environment) takes a table of its own
// whose addresses are a closed loopback port, so their downloads fail at once, as offline.
if (!process.env.MOXEL_MODEL_TABLE && testModels) {
  const folder = mkdtempSync(join(tmpdir(), 'moxel-offline-models-'));
  process.env.MOXEL_MODEL_TABLE = join(folder, 'models.txt');
  writeFileSync(process.env.MOXEL_MODEL_TABLE, `${testModelFiles().map((f) => f.line).join('\n')}\n`);
  process.on('exit', () => rmSync(folder, { recursive: true, force: true }));
}

/** Runs ffmpeg with these arguments (after `-v error -y`); throws with its message when it fails. */
export function ffmpeg(args) {
  const made = spawnSync('ffmpeg', ['-v', 'error', '-y', ...args]);
  if (made.status !== 0) throw new Error(`ffmpeg failed: ${made.stderr}`);
}

/**
 * Still pictures of frames of one ffmpeg test source (`testsrc=size=WxH`, one frame a second), all
 * made by one ffmpeg run: a run of its own per picture costs about a third of a second each, and a
 * library of a few hundred was most of a test file's time. Each still is { frame, out } with an
 * optional `filter` (an ffmpeg filter chain) applied to its frame.
 */
export function ffmpegStills(source, stills) {
  if (stills.length === 0) return;
  const last = Math.max(...stills.map((s) => s.frame));
  const split = stills.map((_, i) => `[s${i}]`).join('');
  const branches = stills.map((s, i) => `[s${i}]select=eq(n\\,${s.frame})${s.filter ? `,${s.filter}` : ''}[o${i}]`);
  const graph = [`[0:v]split=${stills.length}${split}`, ...branches].join(';');
  const outputs = stills.flatMap((s, i) => ['-map', `[o${i}]`, '-frames:v', '1', '-update', '1', s.out]);
  ffmpeg(['-f', 'lavfi', '-i', `${source}:rate=1:duration=${last + 1}`, '-filter_complex', graph, ...outputs]);
}

/**
 * Small real JPEG pictures, each a different frame of ffmpeg's test pattern (no two alike), named
 * `{prefix}-00.jpg` and on. Answers their paths.
 */
export function makePictures(folder, count, { prefix = 'pic', size = '320x240', first = 0 } = {}) {
  mkdirSync(folder, { recursive: true });
  const paths = Array.from({ length: count }, (_, i) => join(folder, `${prefix}-${String(i).padStart(2, '0')}.jpg`));
  ffmpegStills(
    `testsrc=size=${size}`,
    paths.map((out, i) => ({ frame: first + i, out })),
  );
  return paths;
}

/** Sets EXIF tags with exiftool, e.g. { DateTimeOriginal: '2024:05:18 14:22:33', Model: 'X100' }. */
export function setExif(path, tags) {
  const args = ['-q', '-overwrite_original', ...Object.entries(tags).map(([k, v]) => `-${k}=${v}`), path];
  const done = spawnSync('exiftool', args);
  if (done.status !== 0) throw new Error(`exiftool failed: ${done.stderr}`);
}

/**
 * Starts the program on `dataDir` and answers { child, ready, stderr }: `ready` resolves to the
 * URL of its ready line. `env` adds to the environment (MOXEL_STANDINS and the like); `runner` is a
 * program and its arguments that start the program in turn (setpriv, to take capabilities away).
 */
export function startMoxel(dataDir, { env = {}, args = [], runner = [] } = {}) {
  if (!moxelBinary) throw new Error('the moxel program is not built');
  const command = [...runner, moxelBinary, '--headless', '--data-dir', dataDir, ...args];
  const child = spawn(command[0], command.slice(1), {
    stdio: ['ignore', 'pipe', 'pipe'],
    env: { ...process.env, ...env },
  });
  const stderr = [];
  child.stderr.on('data', (d) => stderr.push(String(d)));
  const ready = new Promise((resolve, reject) => {
    // Only against a program that hangs at start: a loaded machine may take its time.
    const timer = setTimeout(() => reject(new Error('no ready line within 90 s')), 90_000);
    createInterface({ input: child.stdout }).on('line', (line) => {
      const m = /^Moxel is ready at (http:\/\/127\.\d+\.\d+\.\d+:\d+\/\?token=\S+)$/.exec(line);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`moxel ended with ${code}: ${stderr.join('')}`));
    });
  });
  const moxel = { child, ready, stderr, address: null };
  ready.then((address) => (moxel.address = address), () => {});
  started.add(moxel);
  child.on('exit', () => started.delete(moxel));
  return moxel;
}

// The programs running now, so that a wait that timed out can say what the program behind its
// page last logged.
const started = new Set();

/** The last lines the program serving `page` wrote to its log, or a sentence saying why there are none. */
function programLogOf(page, lines = 30) {
  const origin = new URL(page.url()).origin;
  const program = [...started].find((m) => m.address && new URL(m.address).origin === origin);
  if (!program) return `no running program serves ${page.url()}`;
  return program.stderr.join('').split('\n').filter(Boolean).slice(-lines).join('\n');
}

/**
 * Ends the program with SIGTERM and answers its exit code and signal. SIGKILL follows only a stop
 * that hangs (after a minute), so a code of 0 says the program ended by itself.
 */
export async function stopMoxel(moxel) {
  if (!moxel || moxel.child.exitCode !== null || moxel.child.signalCode !== null) return null;
  const ended = new Promise((resolve) => moxel.child.once('exit', (code, signal) => resolve({ code, signal })));
  if (moxel.address) programStopping(moxel.address);
  moxel.child.kill('SIGTERM');
  const timer = setTimeout(() => moxel.child.kill('SIGKILL'), 60_000);
  const outcome = await ended;
  clearTimeout(timer);
  return outcome;
}

/**
 * Collects the back end's events in the page from its own event stream. It returns once the stream
 * is open: the server subscribes it before it answers, so an event of a command sent after this
 * (a run that ends at once) is never missed.
 */
export async function listen(page, names) {
  await page.evaluate(
    (wanted) =>
      new Promise((resolve, reject) => {
        window.__events = [];
        const source = new EventSource('/events');
        for (const name of wanted) source.addEventListener(name, (e) => window.__events.push({ name, data: JSON.parse(e.data) }));
        source.addEventListener('open', () => resolve(), { once: true });
        source.addEventListener('error', () => source.readyState === EventSource.CLOSED && reject(new Error('the event stream was refused')));
        window.__source = source;
      }),
    names,
  );
}
export const events = (page, name) => page.evaluate((n) => window.__events.filter((e) => e.name === n).map((e) => e.data), name);

/** Calls a command from inside a page of the program; answers { status, body } with the body parsed. */
export async function ipc(page, name, args = {}) {
  return page.evaluate(
    async ([n, a]) => {
      const r = await fetch(`/ipc/${n}`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(a) });
      const text = await r.text();
      let body = text;
      try {
        body = JSON.parse(text);
      } catch {
        /* not JSON: kept as text */
      }
      return { status: r.status, body };
    },
    [name, args],
  );
}

/**
 * Opens the pop-out viewer's page of the program at `url` in the session's browser, at `size`, and
 * waits until it is up and waiting for the main window's first photo. The caller closes it.
 */
export async function openPopout(browser, url, size) {
  const popout = await browser.context.newPage();
  await popout.setViewportSize(size);
  await popout.goto(`${url}&viewer=1`);
  await popout.getByText('Waiting for a photo…').waitFor();
  return popout;
}

/**
 * What a test file's `before` fills in and its `after` ends, before anything is started: no work
 * folder, program, address (`url` stays null when the program gives no ready line, and `notReady`
 * says why), browser or page. A file declares them from it in one line.
 */
export function unstartedSession() {
  return { work: null, moxel: null, url: null, notReady: '', browser: null, page: null };
}

/**
 * The start of a test file's `before`: the program on `dataDir` (options as for startMoxel), then a
 * browser. Answers { moxel, url, notReady, browser }; without a ready line `url` is null and
 * `notReady` says why, so that each test can skip with the reason (fail, under CI: skipOrFail) and
 * `after` still ends both.
 */
export async function startSession(dataDir, options = {}) {
  const moxel = startMoxel(dataDir, options);
  let notReady = '';
  const url = await moxel.ready.catch((error) => {
    notReady = error.message;
    return null;
  });
  const browser = await startBrowser();
  return { moxel, url, notReady, browser };
}

/**
 * The end of a test file's `after`, each part possibly missing: the page and the browser close, the
 * program ends, the stand-in services close, and the work folder goes.
 */
export async function endSession({ page, browser, moxel, services = [], work }) {
  await page?.close();
  await browser?.close();
  await stopMoxel(moxel);
  for (const service of services) await service?.close();
  if (work) rmSync(work, { recursive: true, force: true });
}

/**
 * Selects a grid cell until the details show the file `name`: the rescan each page start runs
 * reloads the listing, and a reload that began before a click drops what the click selected.
 */
export async function selectCell(page, position, name) {
  const details = page.locator('[data-testid="details"] h3');
  await until(async () => {
    await page.locator(`button.face[data-position="${position}"]`).click();
    await settled(page);
    return (await details.count()) > 0 && (await details.textContent())?.trim() === name;
  }, `details of ${name}`, 20_000);
}

/**
 * How many different contents the files below `paths` hold: the most items a library of them
 * shows for good, as the copies of one file are shown once their keys are known. Empty files are
 * never taken for copies.
 */
export function differentContents(paths) {
  const seen = new Set();
  const look = (path) => {
    const info = lstatSync(path, { throwIfNoEntry: false });
    if (info?.isDirectory()) for (const name of readdirSync(path)) look(join(path, name));
    else if (info?.isFile()) seen.add(info.size === 0 ? `empty ${path}` : createHash('sha256').update(readFileSync(path)).digest('hex'));
  };
  for (const path of paths) look(path);
  return seen.size;
}

/** Adds the folders to the library from the page and waits until it holds `count` items. */
export async function scanFolders(page, paths, count, limitMs = 30_000) {
  // A count that only a copy not yet found makes would be reached or not by the speed of the
  // duplicate finder: the files a test scans are made different where it counts each of them.
  const known = (await ipc(page, 'count_photos', {})).body;
  const different = differentContents(paths);
  if (typeof known === 'number' && count - known > different)
    throw new Error(
      `the test waits for ${count - known} more items, but the files below ${paths.join(', ')} hold only ${different} different contents`,
    );
  const scanned = await ipc(page, 'scan_folders', { paths });
  if (scanned.status !== 200) throw new Error(`scan_folders answered ${scanned.status}: ${JSON.stringify(scanned.body)}`);
  await until(
    async () => (await ipc(page, 'count_photos', {})).body === count,
    async () => {
      // Says whether the scan is slow or stuck: what it stored and what the program reports doing.
      const stored = (await ipc(page, 'count_photos', {}).catch((e) => ({ body: e.message }))).body;
      const activity = (await ipc(page, 'activity_snapshot', {}).catch((e) => ({ body: e.message }))).body;
      const listed = (await ipc(page, 'list_photos', { offset: 0, limit: count + 10 }).catch((e) => ({ body: e.message }))).body;
      const paths = Array.isArray(listed) ? listed.map((row) => row.path) : listed;
      return `the scan stored ${JSON.stringify(stored)} of ${count} items (${JSON.stringify(paths).slice(0, 1500)}); the program reports ${JSON.stringify(activity).slice(0, 1500)}; its log ends:\n${programLogOf(page)}`;
    },
    limitMs,
  );
}

/**
 * Waits for faces to be looked for in every photo of the library (`faces` of them, which the test
 * models judge one person's) and grouped as one group; answers that group.
 */
export async function oneGroupOfFaces(page, faces) {
  await until(async () => {
    const s = (await ipc(page, 'people_status')).body;
    return s.models === 'ready' && s.total === faces && s.done === s.total;
  }, 'faces looked for in every photo', 180_000);
  // The test models judge these faces no artwork, so the grouping takes them in; it is asked for
  // again so that the test need not wait for the count that starts it.
  if ((await ipc(page, 'tidy_faces')).body !== true) throw new Error('tidy_faces did not start a grouping');
  await until(async () => {
    const groups = (await ipc(page, 'list_face_people', { view: 'groups' })).body;
    return groups.length === 1 && groups[0].faces === faces;
  }, `one group of ${faces} faces`, 60_000);
  const [group] = (await ipc(page, 'list_face_people', { view: 'groups' })).body;
  return group;
}

const sqlText = (value) => `'${String(value).replaceAll("'", "''")}'`;

/**
 * Makes the library in `dataDir` with a first run of the program, then stores the settings, pairs
 * of key and value, as an earlier session would have (pointing services at local stand-ins).
 */
export async function makeLibraryWithSettings(dataDir, settings) {
  const first = startMoxel(dataDir);
  await first.ready;
  await stopMoxel(first);
  const rows = settings.map(([key, value]) => `INSERT OR REPLACE INTO settings(key, value) VALUES (${sqlText(key)}, ${sqlText(value)});`);
  const done = spawnSync('sqlite3', [join(dataDir, 'moxel.db'), ...rows], { encoding: 'utf8' });
  if (done.status !== 0) throw new Error(`sqlite3 failed: ${done.stderr}`);
}

/** The calls that the recording stand-ins of the program on `dataDir` wrote, oldest first; none before the first. */
export function standinCalls(dataDir) {
  const log = join(dataDir, 'standin-calls.jsonl');
  if (!existsSync(log)) return [];
  return readFileSync(log, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line));
}

/** The SHA-256 of a file, in hex. */
export const sha256 = (path) => createHash('sha256').update(readFileSync(path)).digest('hex');

/** Every file below `folder` as a path relative to it, each folder's entries in name order; none when it is missing. */
export function filesBelow(folder) {
  if (!existsSync(folder)) return [];
  const out = [];
  const walk = (dir) => {
    for (const name of readdirSync(dir).sort()) {
      const path = join(dir, name);
      if (statSync(path).isDirectory()) walk(path);
      else out.push(relative(folder, path));
    }
  };
  walk(folder);
  return out;
}

/** The colour of the made-up faces' skin. */
export const SKIN = '0xc8a078';

/**
 * `count` pictures of one plain face colour, `face-{i}.jpg` in `folder`; each differs by a mark in
 * a corner far from the face, so none is a copy of another.
 */
export function makeFacePictures(folder, count) {
  mkdirSync(folder, { recursive: true });
  ffmpegStills(
    `color=c=${SKIN}:s=640x480`,
    Array.from({ length: count }, (_, i) => ({
      frame: i,
      filter: `drawbox=x=${600 - i * 20}:y=440:w=${i * 20 + 2}:h=30:c=0x303030:t=fill`,
      out: join(folder, `face-${i}.jpg`),
    })),
  );
}

const smtpScript = join(repoRoot, 'tests', 'support', 'smtp_server.py');

/**
 * The local SMTP server of the mail tests (aiosmtpd), keeping what it receives in `dir` and taking
 * the one login ann@mail.example / secret. Answers the process and a promise of its port.
 */
export function startSmtp(dir) {
  const child = spawn('/usr/bin/python3', [smtpScript, '--dir', dir, '--user', 'ann@mail.example', '--password', 'secret'], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const port = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('the SMTP server did not start')), 20_000);
    createInterface({ input: child.stdout }).on('line', (line) => {
      const m = /^port (\d+)$/.exec(line);
      if (m) {
        clearTimeout(timer);
        resolve(Number(m[1]));
      }
    });
  });
  return { child, port };
}
