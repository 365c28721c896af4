// The People tab on the real program with a person of forty faces: the faces scroll inside the tab
// and the naming bar under them stays in the window, on a short screen and on a tall one; the whole
// photo shows the failures reported while it covers the window over itself.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { cannotRun, distBuilt, readableNotice, refuse, screenshotsDir, startBrowser, until } from './harness.mjs';
import { ffmpegStills, installTestModels, ipc, moxelBinary, oneGroupOfFaces, SKIN, startMoxel, stopMoxel } from './moxel.mjs';

const skip = cannotRun(!distBuilt() ? 'ui/dist is not built' : !moxelBinary ? 'the moxel program is not built' : false);

const FACES = 40;
// The test face model finds one face at the same place of every picture and describes it by its
// colours, so pictures of one colour are one person.

describe('a person with many faces', { skip }, () => {
  let work;
  let moxel;
  let browser;
  let page;

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'moxel-people-'));
    const pictures = join(work, 'Pictures');
    mkdirSync(pictures, { recursive: true });
    // Each file differs by a mark in a corner far from the face, so none is a copy of another.
    ffmpegStills(
      `color=c=${SKIN}:s=640x480`,
      Array.from({ length: FACES }, (_, i) => ({
        frame: i,
        filter: `drawbox=x=${600 - i}:y=440:w=${i + 2}:h=30:c=0x303030:t=fill`,
        out: join(pictures, `face-${String(i).padStart(2, '0')}.jpg`),
      })),
    );
    const data = join(work, 'data');
    moxel = startMoxel(data, { env: installTestModels(data) });
    const url = await moxel.ready;
    browser = await startBrowser();
    page = await browser.context.newPage();
    await page.setViewportSize({ width: 1400, height: 700 });
    await page.goto(url);
    assert.equal((await ipc(page, 'scan_folders', { paths: [pictures] })).status, 200);
    const group = await oneGroupOfFaces(page, FACES);
    assert.equal((await ipc(page, 'rename_person', { id: group.id, name: 'Ada Lovelace' })).status, 200);
    await page.reload();
    mkdirSync(screenshotsDir, { recursive: true });
  });

  after(async () => {
    await browser?.close();
    const ended = await stopMoxel(moxel);
    if (ended) assert.equal(ended.code, 0, moxel.stderr.join(''));
    if (work) rmSync(work, { recursive: true, force: true });
  });

  /** Whether the whole of the element is inside the window, and inside `within` when given. */
  const inWindow = async (locator, within = null) => {
    const box = await locator.boundingBox();
    const { height, width } = page.viewportSize();
    const frame = within ? await within.boundingBox() : { x: 0, y: 0, width, height };
    return box !== null && box.y >= frame.y && box.x >= frame.x && box.y + box.height <= Math.min(height, frame.y + frame.height) &&
      box.x + box.width <= Math.min(width, frame.x + frame.width);
  };
  /** Waits until every face picture in sight in the list has been drawn. */
  const drawn = (list) => until(() => list.evaluate((el) => {
    const frame = el.getBoundingClientRect();
    return [...el.querySelectorAll('img')].every((img) => {
      const box = img.getBoundingClientRect();
      return box.bottom <= frame.top || box.top >= frame.bottom || (img.complete && img.naturalWidth > 0);
    });
  }), 'the face pictures in sight drawn');

  it('scrolls the faces and keeps the naming bar in the window at 1400×700 and 1400×1000', async () => {
    await page.getByRole('tab', { name: 'People' }).click();
    const tab = page.getByTestId('people-tab');
    await tab.getByRole('button', { name: `See all ${FACES} faces of Ada Lovelace` }).click();
    const ticks = tab.getByRole('button', { name: 'Select this face' });
    await until(async () => (await ticks.count()) === FACES, 'every face shown');
    const list = tab.locator('.list');
    const lastFace = list.locator('.face').last();
    const actions = page.getByTestId('people-actions');

    for (const height of [700, 1000]) {
      await page.setViewportSize({ width: 1400, height });
      await list.evaluate((el) => (el.scrollTop = 0));
      // The list is shorter than its faces: it scrolls with the wheel, and the bar stays put.
      const sizes = await list.evaluate((el) => ({ client: el.clientHeight, scroll: el.scrollHeight }));
      assert.ok(sizes.scroll > sizes.client, `the faces overflow the list at 1400×${height}: ${JSON.stringify(sizes)}`);
      assert.ok(await inWindow(list), `the list fits the window at 1400×${height}`);
      assert.ok(!(await inWindow(lastFace, list)), `the last face is out of sight before scrolling at 1400×${height}`);
      await ticks.first().click();
      await actions.getByText('1 selected').waitFor();
      for (const name of [/^This is…/, /^Move out of group$/, /^Use as icon$/])
        assert.ok(await inWindow(actions.getByRole('button', { name })), `${name} is in the window at 1400×${height}`);
      await drawn(list);
      await page.screenshot({ path: join(screenshotsDir, `people-40-faces-1400x${height}.png`) });

      const box = await list.boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await until(async () => {
        await page.mouse.wheel(0, 400);
        return inWindow(lastFace, list);
      }, `the wheel brings the last face into sight at 1400×${height}`);
      assert.ok(await list.evaluate((el) => el.scrollTop > 0), 'the list itself scrolled');
      // The last face can be chosen as well, and the whole bar is still there for it.
      await ticks.last().click();
      await actions.getByText('2 selected').waitFor();
      for (const name of [/^This is…/, /^Move out of group$/])
        assert.ok(await inWindow(actions.getByRole('button', { name })), `${name} is in the window after scrolling at 1400×${height}`);
      await drawn(list);
      await page.screenshot({ path: join(screenshotsDir, `people-40-faces-1400x${height}-scrolled.png`) });
      await actions.getByRole('button', { name: 'Clear' }).click();
      await actions.getByText('2 selected').waitFor({ state: 'detached' });
    }
  });

  it('shows the whole hint of the name box at 1024×700 and 1400×700, whatever font the web view gives its fields', async () => {
    await page.setViewportSize({ width: 1024, height: 700 });
    await page.reload();
    // The desktop's web view draws a field in the system's font, DejaVu Sans here, where
    // Chromium's own is narrower: a page that leaves a field's font to the engine gets that one.
    await page.addStyleTag({ content: 'input { font: 13.3333px "DejaVu Sans"; }' });
    await page.getByRole('tab', { name: 'People' }).click();
    const tab = page.getByTestId('people-tab');
    await tab.getByRole('button', { name: `See all ${FACES} faces of Ada Lovelace` }).click();
    const ticks = tab.getByRole('button', { name: 'Select this face' });
    await until(async () => (await ticks.count()) === FACES, 'every face shown');
    await ticks.first().click();
    const actions = page.getByTestId('people-actions');
    await actions.getByText('1 selected').waitFor();
    for (const width of [1024, 1400]) {
      await page.setViewportSize({ width, height: 700 });
      await actions.getByRole('button', { name: /^This is…/ }).click();
      const box = page.getByRole('textbox', { name: 'Who is this?' });
      await box.waitFor();
      const fit = await box.evaluate((input) => {
        const style = getComputedStyle(input, '::placeholder');
        const context = document.createElement('canvas').getContext('2d');
        context.font = `${style.fontSize} ${style.fontFamily}`;
        const inner = getComputedStyle(input);
        return { needs: context.measureText(input.placeholder).width, room: input.clientWidth - parseFloat(inner.paddingLeft) - parseFloat(inner.paddingRight) };
      });
      assert.ok(fit.needs <= fit.room, `the hint needs ${fit.needs} px of the box's ${fit.room} at ${width}×700`);
      await page.screenshot({ path: join(screenshotsDir, `people-name-box-${width}x700.png`) });
      await page.keyboard.press('Escape');
      await box.waitFor({ state: 'detached' });
    }
    await actions.getByRole('button', { name: 'Clear' }).click();
  });

  it('shows a face action it could not do, and a failure of the window, over the whole photo, covering none of its controls', async () => {
    await page.setViewportSize({ width: 1024, height: 700 });
    await page.getByRole('tab', { name: 'People' }).click();
    const tab = page.getByTestId('people-tab');
    const back = tab.getByTitle('Go back');
    if ((await back.count()) > 0) await back.click();
    await tab.getByRole('button', { name: `See all ${FACES} faces of Ada Lovelace` }).click();
    await tab.getByRole('button', { name: 'See the whole photo' }).first().click();
    const whole = page.getByRole('dialog', { name: 'The whole photo' });
    await whole.locator('.frame img').waitFor();
    const controls = async () => {
      const shown = [];
      for (const [i, b] of (await whole.locator('button').all()).entries()) if (await b.isVisible()) shown.push([`${i + 1}: ${(await b.getAttribute('aria-label')) ?? (await b.textContent())}`, b]);
      return shown;
    };
    const picker = whole.getByRole('button', { name: /^This is…/ });
    const counter = whole.locator('.counter');
    const cases = [
      {
        name: 'naming the face',
        command: 'new_person_from_faces',
        sentence: 'Moxel could not name the face.',
        act: async () => {
          await picker.click();
          await page.getByRole('textbox', { name: 'Who is this?' }).fill('Grace Hopper');
          await page.keyboard.press('Enter');
        },
      },
      {
        name: 'ignoring the face',
        command: 'ignore_faces',
        sentence: 'Moxel could not leave the face out.',
        act: async () => {
          await picker.click();
          await page.getByRole('button', { name: 'Ignore', exact: true }).last().click();
        },
      },
      {
        name: 'a scan failing behind it',
        sentence: 'Moxel could not read the folder Pictures.',
        act: async () => assert.equal((await ipc(page, 'emit', { event: 'scan-error', payload: { message: 'Moxel could not read the folder Pictures.' } })).status, 200),
      },
    ];
    try {
      for (const c of cases) {
        if (c.command) await refuse(page, c.command, c.sentence);
        const at = await counter.textContent();
        await c.act();
        await readableNotice(page, c.sentence, `people-whole-photo-${c.command ?? 'scan'}`, controls);
        assert.equal(await whole.count(), 1, `${c.name}: the whole photo stays up`);
        assert.equal(await counter.textContent(), at, `${c.name}: the face stays the one shown, as nothing was done to it`);
        if (c.command) await page.unroute(`**/ipc/${c.command}`);
      }
      // Nothing of a refusal waits under it in the tab's own line once it is closed.
      await whole.getByRole('button', { name: 'Close' }).click();
      await whole.waitFor({ state: 'detached' });
      assert.equal(await tab.getByRole('alert').count(), 0, 'the tab shows no failure already read and dismissed');
    } finally {
      await page.unrouteAll();
      if ((await whole.count()) > 0) await page.keyboard.press('Escape');
    }
  });
});
