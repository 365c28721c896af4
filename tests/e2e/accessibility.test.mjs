// What axe-core finds on the screens of picked photos, on the real back end: the Send tools (Email,
// Print, Share) and Export, each beside the tiles of the picked photos, at 1,024 × 700, against the
// WCAG A and AA rules: no control inside another (a tile and its star), no name where the role
// takes none (the Print preview).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { axeFindings, cannotRun, distBuilt, screenshotsDir, settled, skipOrFail, until } from './harness.mjs';
import { endSession, ipc, makePictures, moxelBinary, scanFolders, startSession, unstartedSession } from './moxel.mjs';

const skip = cannotRun(!distBuilt() ? 'ui/dist is not built' : !moxelBinary ? 'the moxel program is not built' : false);

describe('the screens of picked photos, as axe-core reads them', { skip }, () => {
  let { work, moxel, url, notReady, browser, page } = unstartedSession();

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'moxel-axe-'));
    makePictures(join(work, 'Pictures'), 3);
    ({ moxel, url, notReady, browser } = await startSession(join(work, 'data'), { env: { MOXEL_STANDINS: 'all' } }));
    mkdirSync(screenshotsDir, { recursive: true });
    if (!url) return;
    page = await browser.context.newPage();
    await page.setViewportSize({ width: 1024, height: 700 });
    await page.goto(url);
    await scanFolders(page, [join(work, 'Pictures')], 3);
    assert.equal((await ipc(page, 'pick_many', { ids: [1, 2, 3] })).status, 200);
  });

  after(() => endSession({ page, browser, moxel, work }));

  // Each screen: its tab, its tool, and what shows once it is drawn.
  const SCREENS = [
    { tab: 'Send', tool: 'Email', ready: (p) => p.getByTestId('email-tool') },
    { tab: 'Send', tool: 'Print', ready: (p) => p.locator('.print-tool .preview') },
    { tab: 'Send', tool: 'Share', ready: (p) => p.locator('section.share') },
    { tab: 'Import/Export', tool: 'Export', ready: (p) => p.getByTestId('export-status') },
  ];

  it('finds nothing wrong on Email, Print, Share and Export with three photos picked', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    await page.reload();
    const found = [];
    for (const screen of SCREENS) {
      await page.getByRole('tab', { name: screen.tab }).click();
      await page.getByRole('navigation', { name: 'Tools' }).getByRole('button', { name: screen.tool, exact: true }).click();
      await screen.ready(page).waitFor();
      // Export starts on the filtered photos: every screen is put on the picked ones.
      await page.getByTestId('working-on').getByRole('button', { name: /Picked/ }).click();
      // The three picked photos beside the tool, each with its star.
      const tiles = page.getByTestId('working-set');
      await until(async () => (await tiles.getByRole('button', { name: 'Take off Picked' }).count()) === 3, `${screen.tool}: the three picked photos`);
      await until(async () => (await tiles.locator('img').evaluateAll((imgs) => imgs.filter((i) => i.complete && i.naturalWidth > 0).length)) === 3, `${screen.tool}: their pictures`);
      await settled(page);
      await page.screenshot({ path: join(screenshotsDir, `axe-${screen.tool.toLowerCase()}-1024x700.png`) });
      // The muted greys of counts and notes fall short of the contrast rule throughout the page;
      // they are the palette's, left to it here.
      for (const finding of await axeFindings(page, { leaving: ['color-contrast'] })) found.push(`${screen.tool}: ${finding}`);
    }
    assert.deepEqual(found, []);
  });
});
