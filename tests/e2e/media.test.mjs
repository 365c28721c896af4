// Thumbnails and posters failing soft: retries with a new URL, the ⚠︎ cell, posters made in the page.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { cannotRun, distBuilt, sendRanged, startBackEnd, startBrowser, thumbnailSvg, until } from './harness.mjs';
import { makeLibrary } from './library.mjs';

const skip = cannotRun(distBuilt() ? false : 'ui/dist is not built');

function makeClip() {
  const dir = mkdtempSync(join(tmpdir(), 'moxel-clip-'));
  const out = join(dir, 'clip.webm');
  const made = spawnSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=size=320x240:rate=10:duration=3', '-c:v', 'libvpx-vp9', '-b:v', '200k', out]);
  if (made.status !== 0) throw new Error(`ffmpeg failed: ${made.stderr}`);
  const bytes = readFileSync(out);
  rmSync(dir, { recursive: true, force: true });
  return bytes;
}

describe('grid pictures', { skip }, () => {
  let browser;
  before(async () => (browser = await startBrowser()));
  after(async () => browser?.close());

  it('retries a failing thumbnail with a new URL, shows ⚠︎ after the fourth failure, and makes missing posters', async () => {
    const clip = makeClip();
    const lib = makeLibrary(12, { perDay: 12, videosEvery: 4 });
    const seen = [];
    const posters = new Map();
    let flaky = 2;
    const media = (route, id, req, res, url) => {
      seen.push(`${route} ${id} r=${url.searchParams.get('r') ?? ''}`);
      const fail = () => {
        res.writeHead(404);
        res.end();
      };
      if (route === 'video') return sendRanged(req, res, clip, 'video/webm');
      if (route === 'poster') {
        if (!posters.has(id)) return fail();
        res.writeHead(200, { 'Content-Type': 'image/jpeg' });
        return res.end(posters.get(id));
      }
      if (id === 10) return fail();
      if (id === 11 && flaky-- > 0) return fail();
      res.writeHead(200, { 'Content-Type': 'image/svg+xml' });
      res.end(thumbnailSvg(id));
    };
    const commands = {
      ...lib.commands,
      save_poster: (_a, call) => {
        posters.set(Number(call.headers['x-video-id']), call.body);
        return null;
      },
    };
    const backEnd = await startBackEnd(commands, { media });
    const page = await browser.context.newPage();
    try {
      await page.goto(backEnd.url);
      const cell = (p) => page.locator(`button.face[data-position="${p}"]`);

      await until(async () => (await cell(1).locator('img').getAttribute('src'))?.endsWith('&r=2'), 'the flaky thumbnail asked again twice');
      await until(async () => cell(1).locator('img').evaluate((img) => img.complete && img.naturalWidth > 0), 'then shown');

      await until(async () => (await cell(2).textContent())?.includes('⚠︎'), 'the broken thumbnail gives up', 15_000);
      assert.deepEqual(seen.filter((s) => s.startsWith('grid 10 ')), ['grid 10 r=', 'grid 10 r=1', 'grid 10 r=2', 'grid 10 r=3']);

      await until(() => posters.has(12), 'a poster made in the page and saved', 15_000);
      const jpeg = posters.get(12);
      assert.deepEqual([...jpeg.subarray(0, 2)], [0xff, 0xd8]);
      const call = backEnd.callsOf('save_poster').find((c) => c.headers['x-video-id'] === '12');
      assert.equal(call.headers['content-type'], 'application/octet-stream');
      await until(async () => (await cell(0).locator('img').getAttribute('src'))?.includes('/moxel/poster/12?v=1700000000-1000012&r=1'), 'the new poster shown');
      assert.equal(await cell(0).getAttribute('aria-label'), 'video /home/me/Pictures/IMG_000012.mp4');
      assert.equal(await page.locator('.cell').nth(0).locator('.duration').textContent(), '1:23');
    } finally {
      await page.close();
      await backEnd.close();
    }
  });
});
