// The front end on the real back end: `moxel --headless` on a library of small real JPEG files.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { cannotRun, distBuilt, skipOrFail, until } from './harness.mjs';
import { endSession, makePictures, moxelBinary, startSession, stopMoxel } from './moxel.mjs';

const skip = cannotRun(!distBuilt() ? 'ui/dist is not built' : !moxelBinary ? 'the moxel program is not built' : false);

describe('full stack', { skip }, () => {
  let work;
  let moxel;
  let url = null;
  let notReady = '';
  let browser;

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'moxel-full-'));
    makePictures(join(work, 'Pictures'), 6);
    ({ moxel, url, notReady, browser } = await startSession(join(work, 'data')));
  });

  after(() => endSession({ browser, moxel, work }));

  it('opens the main window at the ready line and relays an emitted event to it', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    const page = await browser.context.newPage();
    try {
      await page.goto(url);
      assert.ok(!page.url().includes('token='), 'the token leaves the address bar');
      await page.getByRole('tab', { name: 'Browse' }).waitFor();
      const sent = await page.evaluate(async () => {
        const r = await fetch('/ipc/emit', {
          method: 'POST',
          headers: { 'Content-Type': 'application/json' },
          body: JSON.stringify({ event: 'notice', payload: { key: 'full-stack', kind: 'problem', text: 'Relayed by the back end.' } }),
        });
        return r.status;
      });
      assert.equal(sent, 200);
      await page.getByRole('alert').filter({ hasText: 'Relayed by the back end.' }).waitFor();
    } finally {
      await page.close();
    }
  });

  it('adds a folder, scans it and shows its pictures in the grid', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    const page = await browser.context.newPage();
    try {
      await page.goto(url);
      const answer = await page.evaluate(async (paths) => {
        const r = await fetch('/ipc/scan_folders', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ paths }) });
        return { status: r.status, body: await r.text() };
      }, [join(work, 'Pictures')]);
      assert.equal(answer.status, 200, answer.body);
      // The scan hands what it finds to the analysis pipeline, which stores the rows.
      const countPhotos = () =>
        page.evaluate(async () => (await fetch('/ipc/count_photos', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' })).text());
      await until(async () => (await countPhotos()) === '6', 'the scan stored its six photos', 30_000);
      await page.reload();
      await until(async () => (await page.textContent('[data-testid="count"]').catch(() => '')) === '6 items', 'six items listed', 30_000);
      await until(async () => (await page.locator('.cell img').count()) === 6, 'six thumbnails');
    } finally {
      await page.close();
    }
  });

  it('ends on a stop signal with status 0 and nothing from a sanitizer', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    const { code, signal } = await stopMoxel(moxel);
    const log = moxel.stderr.join('');
    assert.equal(code, 0, `moxel ended with ${code ?? signal}: ${log}`);
    assert.doesNotMatch(log, /Sanitizer|runtime error:|threads still running/, log);
  });
});
