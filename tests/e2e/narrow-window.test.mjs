// What a window 1024 pixels wide shows whole, on the real back end: in Clean up › Duplicates the
// date and size of each copy (what a user compares to choose the copy to keep), with a tooltip on
// a folder cut short; in the viewer, the Pick button beside the corner a video's player keeps for
// its own full-screen button.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { distBuilt, screenshotsDir, settled, skipOrFail, until } from './harness.mjs';
import { endSession, ffmpeg, installTestModels, ipc, makePictures, moxelBinary, scanFolders, startSession, unstartedSession } from './moxel.mjs';

const skip = !distBuilt() ? 'ui/dist is not built' : !moxelBinary ? 'the moxel program is not built' : false;
const SIZES = [
  { width: 1024, height: 700 },
  { width: 1400, height: 700 },
];
// The player's own corner at the video's top left (WebKitGTK draws its full-screen button there).
const PLAYER_CORNER = { width: 56, height: 40 };

describe('a narrow window', { skip }, () => {
  let { work, moxel, url, notReady, browser, page } = unstartedSession();
  let pictures;

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'moxel-narrow-'));
    pictures = join(work, 'Pictures');
    const [first] = makePictures(pictures, 2);
    const deep = join(pictures, 'Holidays in the mountains with the whole family', 'The third day, by the lake before the rain');
    mkdirSync(deep, { recursive: true });
    copyFileSync(first, join(deep, 'pic-00.jpg'));
    // A wide clip: in a narrow window it fills the viewer from side to side.
    ffmpeg(['-f', 'lavfi', '-i', 'testsrc=size=1280x720:rate=10', '-t', '2', '-pix_fmt', 'yuv420p', join(pictures, 'wide.mp4')]);
    const data = join(work, 'data');
    ({ moxel, url, notReady, browser } = await startSession(data, { env: installTestModels(data) }));
    mkdirSync(screenshotsDir, { recursive: true });
    if (url) page = await browser.context.newPage();
  });

  after(() => endSession({ page, browser, moxel, work }));

  it("shows each duplicate's date and size whole, and a cut folder as a tooltip", async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    await page.setViewportSize(SIZES[0]);
    await page.goto(url);
    await scanFolders(page, [pictures], 3, 60_000);
    await until(async () => {
      const s = (await ipc(page, 'duplicate_status')).body;
      return s.done === s.total && s.groups === 1;
    }, 'the copy is found', 60_000);
    await page.reload();
    await page.getByRole('tab', { name: 'Clean up' }).click();
    const tool = page.getByTestId('duplicates-tool');
    await tool.getByText('1 set of duplicates · 1 extra file').waitFor();
    const copies = tool.locator('.copy');
    await until(async () => (await copies.count()) === 2, 'both copies listed');
    for (const size of SIZES) {
      await page.setViewportSize(size);
      await settled(page);
      for (let i = 0; i < 2; i++) {
        const meta = copies.nth(i).locator('.meta');
        const cut = await meta.evaluate((m) => m.scrollWidth > m.clientWidth || m.getBoundingClientRect().right > m.closest('.copies').getBoundingClientRect().right + 1);
        assert.equal(cut, false, `the date and size of copy ${i + 1} show whole at ${size.width}`);
        const folder = copies.nth(i).locator('.folder');
        await folder.hover();
        const { whole, title, text } = await folder.evaluate((f) => ({ whole: f.scrollWidth <= f.clientWidth, title: f.getAttribute('title'), text: f.textContent }));
        if (!whole) assert.equal(title, text, `the cut folder of copy ${i + 1} has its whole text as a tooltip`);
      }
      await page.screenshot({ path: join(screenshotsDir, `narrow-duplicates-${size.width}.png`) });
    }
    // The long folder is cut at 1024, so the check of its tooltip above is not empty.
    await page.setViewportSize(SIZES[0]);
    await settled(page);
    const cutSomewhere = await copies.locator('.folder').evaluateAll((all) => all.some((f) => f.scrollWidth > f.clientWidth));
    assert.ok(cutSomewhere, 'a folder is cut at 1024');
  });

  it('keeps the Pick button off the corner of the video player', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    await page.getByRole('tab', { name: 'Browse' }).click();
    const rows = (await ipc(page, 'list_photos', { offset: 0, limit: 50, order: 'newest', folderId: null, kind: null, bounds: null, maxId: null, since: null, until: null, search: false })).body;
    const at = rows.findIndex((r) => r.path.endsWith('/wide.mp4'));
    assert.ok(at >= 0);
    for (const size of SIZES) {
      await page.setViewportSize(size);
      await page.locator(`button.face[data-position="${at}"]`).dblclick();
      const video = page.getByTestId('viewer-video');
      await video.waitFor();
      const pick = page.getByTestId('viewer').locator('button.pick');
      await until(() => video.evaluate((v) => v.readyState >= 1), 'the video is loaded', 20_000);
      await settled(page);
      const [v, p] = [await video.boundingBox(), await pick.boundingBox()];
      const meets = p.x < v.x + PLAYER_CORNER.width && p.y < v.y + PLAYER_CORNER.height;
      assert.equal(meets, false, `at ${size.width} the Pick button (${JSON.stringify(p)}) is off the player's corner of ${JSON.stringify(v)}`);
      await page.screenshot({ path: join(screenshotsDir, `narrow-viewer-pick-${size.width}.png`) });
      await page.keyboard.press('Escape');
      await until(async () => (await page.getByTestId('viewer').count()) === 0, 'viewer closed');
    }
  });
});
