// A page whose program has gone: `moxel --headless` stopped under it, then started again on the same
// data folder, which serves the same address and refuses the old page's session. Every pane says one
// plain sentence, none waits for ever, and the page stops asking.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { allowPageErrors, cannotRun, PROGRAM_STOPPED, distBuilt, shotAtPeoplesSizes, skipOrFail, until } from './harness.mjs';
import { endSession, makePictures, moxelBinary, scanFolders, startMoxel, startSession, stopMoxel, unstartedSession } from './moxel.mjs';

const skip = cannotRun(!distBuilt() ? 'ui/dist is not built' : !moxelBinary ? 'the moxel program is not built' : false);

const STOPPED = 'Moxel has stopped. Open it again.';

describe('a program that has gone', { skip }, () => {
  let { work, moxel, url, notReady, browser } = unstartedSession();
  let again = null;
  const pages = [];

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'moxel-stopped-'));
    makePictures(join(work, 'Pictures'), 3);
    ({ moxel, url, notReady, browser } = await startSession(join(work, 'data')));
    if (!url) return;
    for (let i = 0; i < 2; i++) {
      const page = await browser.context.newPage();
      allowPageErrors(page, PROGRAM_STOPPED);
      await page.goto(url);
      pages.push(page);
    }
    await scanFolders(pages[0], [join(work, 'Pictures')], 3);
  });

  after(async () => {
    for (const page of pages) await page.close();
    await stopMoxel(again);
    await endSession({ browser, moxel, work });
  });

  /** Opens Clean up › Duplicates and answers its pane, counting the commands the page sends from now on. */
  async function openDuplicates(page) {
    const sent = [];
    page.on('request', (r) => r.url().includes('/ipc/') && sent.push(new URL(r.url()).pathname));
    await page.getByRole('tab', { name: 'Clean up' }).click();
    await page.getByRole('navigation', { name: 'Tools' }).getByRole('button', { name: 'Duplicates' }).click();
    return { pane: page.getByTestId('duplicates-tool'), sent };
  }

  /** The pane and the window say the one sentence, with no "Loading…" and no raw failure text. */
  async function saysStopped(page, pane, shot) {
    await pane.getByRole('alert').filter({ hasText: STOPPED }).waitFor();
    await page.locator('.notices').getByText(STOPPED).waitFor();
    const text = await page.locator('body').innerText();
    for (const raw of ['Loading…', 'Failed to fetch', 'TypeError', 'Forbidden']) assert.ok(!text.includes(raw), `${shot}: no "${raw}" shows:\n${text}`);
    await shotAtPeoplesSizes(page, shot);
  }

  it('says so in every pane when nobody answers at its address, and stops asking', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    const [page] = pages;
    await page.getByRole('tab', { name: 'Browse' }).waitFor();
    await stopMoxel(moxel);
    const { pane, sent } = await openDuplicates(page);
    await saysStopped(page, pane, 'stopped-duplicates');
    // Once the page knows, no pane asks again: another tool and another tab send nothing.
    const known = sent.length;
    await page.getByRole('navigation', { name: 'Tools' }).getByRole('button', { name: 'Bursts' }).click();
    await page.getByRole('tab', { name: 'Settings' }).click();
    await page.getByRole('tab', { name: 'Clean up' }).click();
    await page.getByRole('navigation', { name: 'Tools' }).getByRole('button', { name: 'Duplicates' }).click();
    await pane.getByRole('alert').filter({ hasText: STOPPED }).waitFor();
    assert.deepEqual(sent.slice(known), [], 'no command was sent once the program was known gone');
  });

  it('says the same when a program started since on the same address refuses the page', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    again = startMoxel(join(work, 'data'));
    const next = await again.ready;
    assert.equal(new URL(next).origin, new URL(url).origin, 'the program came back on the same address');
    const page = pages[1];
    const { pane } = await openDuplicates(page);
    await saysStopped(page, pane, 'stopped-refused');
  });
});
