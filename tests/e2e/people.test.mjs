// The People tab on the real back end: `moxel --headless` with the small test models on a library of
// 40 photos of nearly one colour, whose faces (one a picture, at a fixed place) form one group.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { distBuilt, screenshotsDir, until } from './harness.mjs';
import { endSession, ffmpeg, installTestModels, ipc, moxelBinary, scanFolders, startSession } from './moxel.mjs';

const skip = !distBuilt() ? 'ui/dist is not built' : !moxelBinary ? 'the moxel program is not built' : false;
const FACES = 40;

// Pictures of one colour: the face model's embeddings follow the colour, so their faces group.
function makeLibrary(folder) {
  mkdirSync(folder, { recursive: true });
  for (let i = 0; i < FACES; i++) {
    // A grain of its own keeps every file apart (no two alike, so none is a duplicate).
    ffmpeg(['-f', 'lavfi', '-i', `color=c=0x3a6ea0:size=320x240:rate=1,noise=alls=12:allf=u:all_seed=${i + 1}`, '-frames:v', '1', '-update', '1', join(folder, `face-${String(i).padStart(2, '0')}.jpg`)]);
  }
}

describe('People tab', { skip }, () => {
  let work;
  let moxel;
  let url = null;
  let notReady = '';
  let browser;
  let page;

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'moxel-people-'));
    makeLibrary(join(work, 'Pictures'));
    const data = join(work, 'data');
    ({ moxel, url, notReady, browser } = await startSession(data, { env: installTestModels(data) }));
    mkdirSync(screenshotsDir, { recursive: true });
    if (!url) return;
    page = await browser.context.newPage();
    await page.goto(url);
    await ipc(page, 'set_analysis_options', { tags: true, faces: true });
    await scanFolders(page, [join(work, 'Pictures')], FACES, 60_000);
    await until(
      async () => {
        const s = (await ipc(page, 'people_status')).body;
        const o = (await ipc(page, 'face_overview')).body;
        return s.total === FACES && s.done === FACES && o.groups === 1 && o.unsorted === 0;
      },
      `the ${FACES} faces were found and grouped`,
      120_000,
    );
  });

  after(() => endSession({ page, browser, moxel, work }));

  const openGroup = async () => {
    await page.reload();
    await page.getByRole('tab', { name: 'People' }).click();
    await page.getByRole('button', { name: `See all ${FACES} faces` }).click();
    await until(async () => (await page.getByRole('button', { name: 'Select this face' }).count()) === FACES, 'every face shown');
  };

  it('a person of 40 faces scrolls inside the window and keeps its naming bar on screen', async (t) => {
    if (!url) return t.skip(`the program gave no ready line: ${notReady}`);
    for (const height of [700, 1000]) {
      await page.setViewportSize({ width: 1400, height });
      await openGroup();
      const bar = page.getByTestId('people-actions');
      const box = await bar.boundingBox();
      assert.ok(box && box.y + box.height <= height, `the naming bar ends at ${box && box.y + box.height}, below ${height}`);
      // The list is a scroller of its own: the wheel moves it, and the last face comes into view.
      const list = page.locator('[data-testid="people-tab"] .list');
      const { scrollHeight, clientHeight } = await list.evaluate((e) => ({ scrollHeight: e.scrollHeight, clientHeight: e.clientHeight }));
      assert.ok(scrollHeight > clientHeight, `the faces (${scrollHeight} px) overflow the list (${clientHeight} px)`);
      await page.getByRole('button', { name: 'Select this face' }).first().click();
      if (height === 700) await page.screenshot({ path: join(screenshotsDir, 'people-person-40-faces.png') });
      await list.hover();
      await page.mouse.wheel(0, 4000);
      await until(async () => (await list.evaluate((e) => e.scrollTop)) > 0, 'the wheel scrolled the faces');
      const last = page.getByRole('button', { name: 'Select this face' }).last();
      await last.click();
      await bar.getByText('2 selected').waitFor();
      for (const name of ['Move out of group', 'Clear']) {
        const b = await bar.getByRole('button', { name }).boundingBox();
        assert.ok(b && b.y + b.height <= height, `${name} is on screen at ${height} px`);
      }
      await bar.getByRole('button', { name: 'This is…' }).waitFor();
      if (height === 700) await page.screenshot({ path: join(screenshotsDir, 'people-person-40-faces-scrolled.png') });
    }
  });

  it('offers tidying, splitting and keeping a group, each through its command', async (t) => {
    if (!url) return t.skip(`the program gave no ready line: ${notReady}`);
    await page.setViewportSize({ width: 1400, height: 700 });
    await page.reload();
    await page.getByRole('tab', { name: 'People' }).click();
    // Grouping again changes nothing here: the one group stays, and no error shows.
    await page.getByRole('button', { name: 'Tidy up groups' }).click();
    await page.getByRole('button', { name: `See all ${FACES} faces` }).waitFor();
    assert.equal(await page.getByRole('alert').count(), 0);
    assert.equal((await ipc(page, 'face_overview')).body.groups, 1);
    await page.screenshot({ path: join(screenshotsDir, 'people-to-name.png') });

    await page.getByRole('button', { name: `See all ${FACES} faces` }).click();
    // Faces of one colour do not fall apart: the tab says so and the group stays.
    await page.getByRole('button', { name: 'Split group' }).click();
    await page.getByRole('alert').getByText('Moxel could not part this group: its faces look like one person.').waitFor();
    await page.getByRole('button', { name: 'Keep together' }).click();
    await until(async () => (await ipc(page, 'undo_state')).body.undo?.startsWith('Confirmed'), 'the group was confirmed as one undo step');
  });
});
