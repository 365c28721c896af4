// Test harness: serves the built front end, answers commands from tables and
// pushes events, then drives Debian's Chromium through playwright-core.
import { createServer } from 'node:http';
import assert from 'node:assert/strict';
import { after, afterEach } from 'node:test';
import { createRequire } from 'node:module';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = fileURLToPath(new URL('.', import.meta.url));
export const repoRoot = resolve(here, '../..');
export const distDir = join(repoRoot, 'ui/dist');
export const screenshotsDir = join(here, 'screenshots');

const require = createRequire(join(repoRoot, 'ui/package.json'));
const { chromium } = require('playwright-core');

export const CHROMIUM = process.env.MOXEL_CHROMIUM || '/usr/bin/chromium';
const CHROMIUM_FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

/**
 * The least time a test waits for anything before calling the program hung. It only keeps a broken
 * program from hanging the run, so it is generous whatever a caller asks: a loaded machine is slow,
 * not wrong.
 */
export const LEAST_LIMIT_MS = 60_000;

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml', '.png': 'image/png' };

/** A small picture per item, so a filled grid looks like one. */
export function thumbnailSvg(id) {
  const hue = (id * 47) % 360;
  const sun = 20 + ((id * 13) % 60);
  return `<svg xmlns="http://www.w3.org/2000/svg" width="180" height="180" viewBox="0 0 180 180">
<defs><linearGradient id="s" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="hsl(${hue},70%,72%)"/><stop offset="1" stop-color="hsl(${(hue + 40) % 360},60%,88%)"/></linearGradient></defs>
<rect width="180" height="180" fill="url(#s)"/><circle cx="${40 + sun}" cy="${50 + (sun % 20)}" r="16" fill="hsl(45,95%,70%)"/>
<path d="M0 150 L50 95 L85 130 L120 80 L180 145 L180 180 L0 180 Z" fill="hsl(${(hue + 180) % 360},35%,38%)"/></svg>`;
}

/**
 * Starts the server. `commands` maps a command name to a function (args, call) => result;
 * a thrown string or Error becomes a 400 answer with that sentence; a missing name is a 404.
 */
export async function startBackEnd(commands, { media } = {}) {
  const calls = [];
  const streams = new Set();
  const server = createServer(async (req, res) => {
    const url = new URL(req.url, 'http://localhost');
    if (req.method === 'POST' && url.pathname.startsWith('/ipc/')) {
      const name = decodeURIComponent(url.pathname.slice(5));
      const chunks = [];
      for await (const c of req) chunks.push(c);
      const body = Buffer.concat(chunks);
      const text = body.toString('utf8');
      let args = {};
      try {
        args = text ? JSON.parse(text) : {};
      } catch {
        args = text;
      }
      // The raw body and headers stay on the call for the commands that take bytes.
      const call = { name, args, at: Date.now(), body, headers: req.headers };
      calls.push(call);
      const handler = name === 'emit' ? (a) => push(a.event, a.payload) : commands[name];
      if (!handler) {
        res.writeHead(404, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify(`Command ${name} not found`));
        return;
      }
      try {
        const result = await handler(args, call);
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end(result === undefined ? 'null' : JSON.stringify(result));
      } catch (error) {
        res.writeHead(400, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify(error instanceof Error ? error.message : String(error)));
      }
      return;
    }
    if (url.pathname === '/events') {
      res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache', Connection: 'keep-alive' });
      res.write(': open\n\n');
      streams.add(res);
      req.on('close', () => streams.delete(res));
      return;
    }
    const m = /^\/moxel\/(grid|poster|view|video)\/(\d+)$/.exec(url.pathname);
    if (m) {
      if (media) return media(m[1], Number(m[2]), req, res, url);
      res.writeHead(200, { 'Content-Type': 'image/svg+xml', 'Cache-Control': 'public, max-age=31536000, immutable' });
      res.end(thumbnailSvg(Number(m[2])));
      return;
    }
    let path = normalize(join(distDir, url.pathname === '/' ? 'index.html' : url.pathname));
    if (!path.startsWith(distDir) || !existsSync(path)) path = join(distDir, 'index.html');
    res.writeHead(200, { 'Content-Type': TYPES[extname(path)] ?? 'application/octet-stream' });
    res.end(readFileSync(path));
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  const { port } = server.address();
  standInOrigins.add(`http://127.0.0.1:${port}`);

  function push(event, payload) {
    const data = payload === undefined || payload === null ? '' : JSON.stringify(payload);
    for (const s of streams) s.write(`event: ${event}\ndata: ${data}\n\n`);
  }

  return {
    url: `http://127.0.0.1:${port}/`,
    calls,
    callsOf: (name) => calls.filter((c) => c.name === name),
    push,
    streamCount: () => streams.size,
    close: () =>
      new Promise((ok) => {
        for (const s of streams) s.destroy();
        server.closeAllConnections?.();
        server.close(ok);
      }),
  };
}

/**
 * The page errors and console errors a test may meet without a fault, each with why; any other fails
 * the test it came in. `test` is given { text, url, pageUrl } (url: the resource or script the message is of).
 */
export const EXPECTED_PAGE_ERRORS = [
  {
    why: "a damaged file's picture, which the back end answers 415 and the page marks as damaged",
    test: ({ text }) => /status of 415 \(Unsupported Media Type\)/.test(text),
  },
  {
    why: 'a command the back end refused: the answer carries its sentence, which the caller shows',
    test: ({ text, url }) => /status of 400 \(Bad Request\)/.test(text) && /\/ipc\//.test(url),
  },
  {
    why: "a video's poster not made yet: the route answers 404 and the page makes one and asks again",
    test: ({ text, url }) => /status of 404 /.test(text) && /\/moxel\/poster\//.test(url),
  },
  {
    why: 'a map tile while no tile service answers (tests reach no outside service): the map is drawn without it',
    test: ({ text, url }) => /status of 50[24] /.test(text) && /\/moxel\/tile\//.test(url),
  },
  {
    why: 'the page of a program its test has stopped (stopMoxel): the event stream and any call in flight break off',
    test: (message) => stoppedOrigins.has(originOf(message.pageUrl)) && PROGRAM_STOPPED.test(message),
  },
  {
    why: 'a refusal of the stand-in back end of a routed test: it answers only the commands its test needs, and fails what its test fails',
    test: ({ text, pageUrl }) =>
      standInOrigins.has(originOf(pageUrl)) && (/the server responded with a status of [45]\d\d /.test(text) || /Command \S+ not found/.test(text)),
  },
];

// The addresses of the stand-in back ends startBackEnd runs.
const standInOrigins = new Set();
// The addresses of the programs a test has stopped.
const stoppedOrigins = new Set();

/** Tells the page-error hook that the program at `address` is being stopped by its test. */
export function programStopping(address) {
  stoppedOrigins.add(originOf(address));
}
const originOf = (address) => {
  try {
    return new URL(address).origin;
  } catch {
    return '';
  }
};

/** What a page meets while the test has stopped the program it came from, for allowPageErrors. */
export const PROGRAM_STOPPED = {
  why: 'the program this page came from was stopped by the test',
  test: ({ text }) =>
    /ERR_CONNECTION_REFUSED|ERR_CONNECTION_RESET|ERR_EMPTY_RESPONSE|ERR_INCOMPLETE_CHUNKED_ENCODING|ERR_CONTENT_LENGTH_MISMATCH|status of 403 \(Forbidden\)|The command ended without an answer/.test(text),
};

const unexpectedPageErrors = [];
const pageErrorAllowances = new WeakMap();

/**
 * Lets this page meet errors the test brings about on purpose (a program it stops), each
 * { why, test } as in EXPECTED_PAGE_ERRORS.
 */
export function allowPageErrors(page, ...allowed) {
  pageErrorAllowances.set(page, [...(pageErrorAllowances.get(page) ?? []), ...allowed]);
}

/** Collects the page's uncaught errors and console errors that nobody expects. */
function watchPageErrors(page) {
  const unexpected = (message) =>
    ![...EXPECTED_PAGE_ERRORS, ...(pageErrorAllowances.get(page) ?? [])].some((expected) => expected.test(message));
  page.on('pageerror', (error) => {
    const message = { text: String(error?.stack ?? error), url: page.url(), pageUrl: page.url() };
    if (unexpected(message)) unexpectedPageErrors.push(`uncaught in ${message.url}: ${message.text}`);
  });
  page.on('console', (m) => {
    if (m.type() !== 'error') return;
    const message = { text: m.text(), url: m.location()?.url ?? '', pageUrl: page.url() };
    if (unexpected(message)) unexpectedPageErrors.push(`console error in ${page.url()} (${message.url}): ${message.text}`);
  });
}

/** Fails with the unexpected page errors met since the last check, if any. */
function checkPageErrors() {
  if (unexpectedPageErrors.length === 0) return;
  const met = unexpectedPageErrors.splice(0);
  throw new Error(`the page met ${met.length} unexpected error(s):\n${met.slice(0, 20).join('\n')}`);
}

// Every test of a file that imports this fails on the page errors met while it ran (those of a
// `before` count in its first test), and the file on those met after its last test.
afterEach(checkPageErrors);
after(checkPageErrors);

/** A fresh Chromium with a profile folder of its own. */
export async function startBrowser() {
  const profile = mkdtempSync(join(tmpdir(), 'moxel-e2e-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_FLAGS,
    viewport: { width: 1200, height: 800 },
    locale: 'en-US',
  });
  // As with until(): a page action given up on too soon fails a test on a loaded machine only.
  context.setDefaultTimeout(LEAST_LIMIT_MS);
  context.on('page', watchPageErrors);
  return {
    context,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

/** Whether this run is CI's (CI set, and not to "false" or "0"). */
export const underCI = !['', 'false', '0'].includes(String(process.env.CI ?? '').trim().toLowerCase());

/**
 * What keeps a test file from running here (the front end or the program not built, a tool
 * missing), or false. Outside CI the file skips with it; CI builds and installs everything, so
 * there it is a fault: the file fails with the reason.
 */
export function cannotRun(reason) {
  if (reason && underCI) throw new Error(`this test cannot run, which fails it under CI: ${reason}`);
  return reason;
}

/** Skips the test with the reason outside CI; under CI fails it with the reason. */
export function skipOrFail(t, reason) {
  if (underCI) throw new Error(`this test cannot run, which fails it under CI: ${reason}`);
  return t.skip(reason);
}

export function distBuilt() {
  return existsSync(join(distDir, 'index.html'));
}

/**
 * Polls until check() is truthy; fails with the message once the limit (at least LEAST_LIMIT_MS) has
 * passed. The message may be a function answering it, asked only then, to say what was seen instead.
 */
export async function until(check, message, limitMs = LEAST_LIMIT_MS) {
  const end = Date.now() + Math.max(limitMs, LEAST_LIMIT_MS);
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out: ${typeof message === 'function' ? await message() : message}`);
    await new Promise((r) => setTimeout(r, 25));
  }
}

/**
 * Waits until the page has come to rest, as a screenshot or a measurement of the layout needs it:
 * every picture loaded, no finite animation or transition running, and nothing moved between two
 * frames (a map's pan and a smooth scroll are driven frame by frame).
 */
export async function settled(page, limitMs = 20_000) {
  await until(
    () =>
      page.evaluate(async () => {
        if (![...document.images].every((img) => img.complete)) return false;
        const running = document.getAnimations().filter((a) => a.playState === 'running' && a.effect?.getComputedTiming().endTime !== Infinity);
        if (running.length > 0) return false;
        const layout = () =>
          [...document.querySelectorAll('body *')]
            .map((el) => {
              const b = el.getBoundingClientRect();
              return `${Math.round(b.x)},${Math.round(b.y)},${Math.round(b.width)},${Math.round(b.height)}`;
            })
            .join(' ') + `@${document.scrollingElement?.scrollTop ?? 0}`;
        const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
        const before = layout();
        await frame();
        await frame();
        return layout() === before;
      }),
    'the page came to rest',
    limitMs,
  );
}

/** Answers a file with byte ranges, as the video route does. */
export function sendRanged(req, res, bytes, type) {
  const range = /^bytes=(\d*)-(\d*)$/.exec(req.headers.range ?? '');
  if (!range) {
    res.writeHead(200, { 'Content-Type': type, 'Content-Length': bytes.length, 'Accept-Ranges': 'bytes' });
    res.end(bytes);
    return;
  }
  const start = range[1] ? Number(range[1]) : 0;
  const end = range[2] ? Math.min(Number(range[2]), bytes.length - 1) : bytes.length - 1;
  res.writeHead(206, {
    'Content-Type': type,
    'Content-Length': end - start + 1,
    'Content-Range': `bytes ${start}-${end}/${bytes.length}`,
    'Accept-Ranges': 'bytes',
  });
  res.end(bytes.subarray(start, end + 1));
}

/** The two window sizes people use that the screens must fit: a small laptop's and a wide short one. */
export const PEOPLES_SIZES = [
  { width: 1024, height: 700 },
  { width: 1400, height: 700 },
];

/** A screenshot of the page at each of those sizes (named `name-WIDTHxHEIGHT.png`), the page left at the last. */
export async function shotAtPeoplesSizes(page, name) {
  mkdirSync(screenshotsDir, { recursive: true });
  for (const size of PEOPLES_SIZES) {
    await page.setViewportSize(size);
    await settled(page);
    await page.screenshot({ path: join(screenshotsDir, `${name}-${size.width}x${size.height}.png`) });
  }
}

/**
 * What axe-core finds on the page as it stands against the WCAG A and AA rules, less those named in
 * `leaving`: the violations as "rule: target" lines, one per element, so a failure names each.
 */
export async function axeFindings(page, { leaving = [] } = {}) {
  // Evaluated rather than added as a script element, which the page's content policy refuses.
  if (!(await page.evaluate(() => 'axe' in window))) await page.evaluate(readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8'));
  const violations = await page.evaluate(
    async (left) =>
      (
        await window.axe.run(document, {
          runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa'] },
          rules: Object.fromEntries(left.map((rule) => [rule, { enabled: false }])),
          resultTypes: ['violations'],
        })
      ).violations,
    leaving,
  );
  return violations.flatMap((v) => v.nodes.map((n) => `${v.id}: ${n.target.join(' ')}`));
}

/**
 * The shown elements under `root` (a locator; the whole page when none) whose tooltip says no more than their
 * text: such a tooltip only stands over what lies below. Text cut off by the element's width is not all shown,
 * so its tooltip, the whole of it, stays.
 */
export async function tooltipsRepeatingText(page, root = page.locator('body')) {
  return root.evaluate((top) =>
    [top, ...top.querySelectorAll('[title]')]
      .filter((el) => el.hasAttribute('title') && el.getClientRects().length > 0)
      .filter((el) => {
        const text = (el.innerText ?? '').trim().replace(/\s+/g, ' ');
        return text !== '' && el.title.trim().replace(/\s+/g, ' ') === text && el.scrollWidth <= el.clientWidth;
      })
      .map((el) => el.title),
  );
}

/** Whether the element itself is what the pointer meets at its centre: drawn, and not covered by anything. */
export const onTop = (locator) =>
  locator.evaluate((el) => {
    const box = el.getBoundingClientRect();
    const hit = document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2);
    return box.width > 0 && box.height > 0 && el.contains(hit);
  });

/** Makes the back end refuse `command` with `sentence`, as it refuses a call it cannot do. */
export const refuse = (page, command, sentence) =>
  page.route(`**/ipc/${command}`, (route) => route.fulfill({ status: 400, contentType: 'application/json', body: JSON.stringify(sentence) }));

/**
 * A failure the page reports while a layer covers the window shows where the user reads it: at each
 * size the notice is on top at its centre and at its ✕, and none of the layer's controls (`controls()`
 * gives them now, each as [name, locator]) is covered by it; then its ✕ dismisses it. Screenshots at
 * each size (`shot-WIDTH.png`) before the dismissal.
 */
export async function readableNotice(page, sentence, shot, controls, sizes = PEOPLES_SIZES) {
  mkdirSync(screenshotsDir, { recursive: true });
  const notice = page.getByRole('alert').filter({ hasText: sentence });
  await notice.waitFor();
  for (const size of sizes) {
    await page.setViewportSize(size);
    await settled(page);
    assert.ok(await onTop(notice), `${shot} at ${size.width}: the notice "${sentence}" is drawn on top, not under the layer`);
    assert.ok(await onTop(notice.getByRole('button', { name: 'Dismiss this notice' })), `${shot} at ${size.width}: its ✕ can be pressed`);
    const shown = await controls();
    assert.ok(shown.length > 0, `${shot}: the layer shows its controls`);
    for (const [name, control] of shown) assert.ok(await onTop(control), `${shot} at ${size.width}: the notice covers none of the layer's controls (${name})`);
    await page.screenshot({ path: join(screenshotsDir, `${shot}-${size.width}.png`) });
  }
  await notice.getByRole('button', { name: 'Dismiss this notice' }).click();
  await notice.waitFor({ state: 'detached' });
  assert.equal(await page.getByRole('alert').filter({ hasText: sentence }).count(), 0, `${shot}: dismissed`);
}
