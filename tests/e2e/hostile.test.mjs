// The real back end under a hostile local client and a careless user: two runs in one browser,
// trickling connections, a library folder with FIFOs, sockets and device links beside its photos.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, symlinkSync } from 'node:fs';
import { connect, createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { cannotRun, distBuilt, screenshotsDir, skipOrFail, startBrowser, until } from './harness.mjs';
import { makePictures, moxelBinary, startMoxel as startProgram, stopMoxel } from './moxel.mjs';

const skip = cannotRun(!distBuilt() ? 'ui/dist is not built' : !moxelBinary ? 'the moxel program is not built' : false);

/** Starts the program; `ready` gives the URL of its ready line with the address and port in it. */
function startMoxel(dataDir) {
  const run = startProgram(dataDir);
  run.ready = run.ready.then((url) => {
    const { hostname, port } = new URL(url);
    return { url, address: hostname, port: Number(port) };
  });
  return run;
}

const post = (page, name, body) =>
  page.evaluate(
    async ({ name, body }) => {
      const r = await fetch(`/ipc/${name}`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body });
      return { status: r.status, text: await r.text() };
    },
    { name, body },
  );

describe('hostile clients and files', { skip }, () => {
  let work;
  let first;
  let second;
  let a = null;
  let b = null;
  let notReady = '';
  let browser;
  let fifoHolder;

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'moxel-hostile-'));
    const pictures = join(work, 'Pictures');
    makePictures(pictures, 2);
    // Things named like photos that are no files: a FIFO, a socket, a link to a device.
    spawnSync('mkfifo', [join(pictures, 'fifo.jpg'), join(pictures, 'fifo2.jpg')]);
    fifoHolder = createServer();
    await new Promise((ok) => fifoHolder.listen(join(pictures, 'socket.jpg'), ok));
    symlinkSync('/dev/zero', join(pictures, 'device.jpg'));
    first = startMoxel(join(work, 'data-a'));
    second = startMoxel(join(work, 'data-b'));
    [a, b] = await Promise.all([first.ready, second.ready]).catch((error) => {
      notReady = error.message;
      return [null, null];
    });
    browser = await startBrowser();
  });

  after(async () => {
    await browser?.close();
    await stopMoxel(first);
    await stopMoxel(second);
    fifoHolder?.close();
    if (work) rmSync(work, { recursive: true, force: true });
  });

  it('keeps two runs signed in side by side in one browser', async (t) => {
    if (!a || !b) return skipOrFail(t, `no ready line: ${notReady}`);
    // Each run serves a loopback address and a cookie of its own.
    assert.notEqual(a.address, b.address);
    const pageA = await browser.context.newPage();
    const pageB = await browser.context.newPage();
    try {
      await pageA.goto(a.url);
      await pageA.getByRole('tab', { name: 'Browse' }).waitFor();
      await pageB.goto(b.url);
      await pageB.getByRole('tab', { name: 'Browse' }).waitFor();
      const cookies = await browser.context.cookies();
      const names = new Set(cookies.filter((c) => c.name.startsWith('moxel_token')).map((c) => c.name));
      assert.equal(names.size, 2, JSON.stringify(cookies.map((c) => [c.domain, c.name])));
      // The first run did not lose its sign-in to the second.
      await pageA.reload();
      await pageA.getByRole('tab', { name: 'Browse' }).waitFor();
      assert.equal((await post(pageA, 'count_photos', '{}')).status, 200);
      assert.equal((await post(pageB, 'count_photos', '{}')).status, 200);
      mkdirSync(screenshotsDir, { recursive: true });
      await pageA.screenshot({ path: join(screenshotsDir, 'hostile-first-run.png') });
      await pageB.screenshot({ path: join(screenshotsDir, 'hostile-second-run.png') });
    } finally {
      await pageA.close();
      await pageB.close();
    }
  });

  it('answers commands while 64 connections trickle their headers', async (t) => {
    if (!a) return skipOrFail(t, `no ready line: ${notReady}`);
    const page = await browser.context.newPage();
    const sockets = [];
    let timer;
    try {
      await page.goto(a.url);
      let closed = 0;
      for (let i = 0; i < 64; i++) {
        sockets.push(
          connect({ host: a.address, port: a.port })
            .on('error', () => {})
            .on('close', () => closed++),
        );
      }
      const request = `GET / HTTP/1.1\r\nHost: ${a.address}:${a.port}\r\n\r\n`;
      let at = 0;
      // One character to each every 200 ms: the pace is what makes these clients trickle.
      timer = setInterval(() => {
        for (const s of sockets) if (!s.destroyed) s.write(request[at % request.length]);
        at++;
      }, 200);
      await until(() => at >= 2, 'the trickle has begun');
      const answered = await post(page, 'count_photos', '{}');
      assert.equal(answered.status, 200);
      // Answered while every trickling client still holds its connection: none of them held the
      // workers up until the server dropped it.
      assert.equal(closed, 0, 'the trickling connections are all still open');
      // Malformed arguments are refused, not read as none.
      const cut = await post(page, 'count_photos', '{"kind":"video"');
      assert.equal(cut.status, 400);
      assert.equal(cut.text, '"The request was not valid JSON."');
    } finally {
      clearInterval(timer);
      for (const s of sockets) s.destroy();
      await page.close();
    }
  });

  // The FIFOs and the socket get rows of their own, marked as never readable (no reader waits on
  // them); the link to a device is not followed.
  it('stores a folder with FIFOs, sockets and device links, shows its photos, and stops at once', async (t) => {
    if (!a) return skipOrFail(t, `no ready line: ${notReady}`);
    const page = await browser.context.newPage();
    try {
      await page.goto(a.url);
      const scanned = await post(page, 'scan_folders', JSON.stringify({ paths: [join(work, 'Pictures')] }));
      assert.equal(scanned.status, 200, scanned.text);
      await until(async () => (await post(page, 'count_photos', '{}')).text === '5', 'the five rows stored', 30_000);
      await page.reload();
      const shown = () =>
        page.locator('.cell img').evaluateAll((pictures) => pictures.filter((p) => p.complete && p.naturalWidth > 0).length);
      await until(async () => (await shown()) === 2, 'two thumbnails', 30_000);
      await page.screenshot({ path: join(screenshotsDir, 'hostile-folder-with-fifos.png') });
    } finally {
      await page.close();
    }
    // A second start on the same data folder says where the first one runs.
    const again = startMoxel(join(work, 'data-a'));
    const told = await again.ready;
    assert.equal(told.url, a.url);
    // Ended by the stop itself, with its clean exit code, not by the kill that follows a stop that hangs.
    const ended = await stopMoxel(first);
    assert.equal(ended.code, 0, first.stderr.join(''));
    assert.doesNotMatch(first.stderr.join(''), /Sanitizer|runtime error:|threads still running/);
  });
});
