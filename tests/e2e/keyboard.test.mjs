// Moxel by keyboard alone on the real back end, at 1024 × 700: the Browse grid is one stop in the
// Tab order that the arrow keys, Home and End walk by the rows drawn, with the cell's Pick button
// and the details pane a few presses away; and every choice of radio buttons is one group, with a
// name, that the arrow keys stay in.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { cannotRun, distBuilt, screenshotsDir, settled, skipOrFail, until } from './harness.mjs';
import { endSession, ipc, makePictures, moxelBinary, scanFolders, setExif, startSession, unstartedSession } from './moxel.mjs';

const skip = cannotRun(!distBuilt() ? 'ui/dist is not built' : !moxelBinary ? 'the moxel program is not built' : false);

// Two days: seven pictures on the newer, three on the older, so the rows of a day differ in length.
const DAYS = [
  ['2024:05:12', 7],
  ['2024:05:11', 3],
];
const TOTAL = DAYS.reduce((n, [, count]) => n + count, 0);

async function shot(page, name) {
  mkdirSync(screenshotsDir, { recursive: true });
  await page.screenshot({ path: join(screenshotsDir, name) });
}

describe('by keyboard', { skip }, () => {
  let { work, moxel, url, notReady, browser, page } = unstartedSession();

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'moxel-keys-'));
    let first = 0;
    for (const [day, count] of DAYS) {
      const paths = makePictures(join(work, 'Pictures', day.replaceAll(':', '-')), count, { first });
      paths.forEach((path, i) => setExif(path, { DateTimeOriginal: `${day} ${String(10 + i).padStart(2, '0')}:00:00` }));
      first += count;
    }
    ({ moxel, url, notReady, browser } = await startSession(join(work, 'data')));
    if (!url) return;
    page = await browser.context.newPage();
    await page.setViewportSize({ width: 1024, height: 700 });
    await page.goto(url);
    await scanFolders(page, [join(work, 'Pictures')], TOTAL, 60_000);
    await page.reload();
  });

  after(() => endSession({ page, browser, moxel, work }));

  const countText = () => page.textContent('[data-testid="count"]').catch(() => '');
  const focused = () =>
    page.evaluate(() => {
      const el = document.activeElement;
      const cell = el?.closest('.cell');
      return {
        tag: el?.tagName ?? null,
        inGrid: !!el?.closest('[data-testid="grid"]'),
        inDetails: !!el?.closest('aside[aria-label="Details"]'),
        position: el?.matches('button.face') ? Number(el.getAttribute('data-position')) : null,
        pickOf: el?.matches('button.pick') ? Number(cell?.querySelector('button.face')?.getAttribute('data-position')) : null,
        name: el?.getAttribute('aria-label') ?? el?.textContent?.trim() ?? '',
      };
    });

  // Where a key should take the focus, from the cells as drawn: the same column of the row
  // above or below (the last cell of a shorter row), or the neighbour in listing order.
  const expectedAfter = (from, key) =>
    page.evaluate(
      ([from, key, total]) => {
        const cells = [...document.querySelectorAll('[data-testid="grid"] .cell')].map((c) => ({
          top: parseFloat(c.style.top),
          left: parseFloat(c.style.left),
          position: Number(c.querySelector('button.face').getAttribute('data-position')),
        }));
        const at = cells.find((c) => c.position === from);
        if (key === 'ArrowRight') return Math.min(total - 1, from + 1);
        if (key === 'ArrowLeft') return Math.max(0, from - 1);
        if (key === 'Home') return 0;
        if (key === 'End') return total - 1;
        const tops = [...new Set(cells.map((c) => c.top))].sort((a, b) => a - b);
        const row = tops.indexOf(at.top) + (key === 'ArrowDown' ? 1 : -1);
        if (row < 0 || row >= tops.length) return from;
        const there = cells.filter((c) => c.top === tops[row]).sort((a, b) => a.left - b.left);
        return (there.find((c) => c.left === at.left) ?? there.at(-1)).position;
      },
      [from, key, TOTAL],
    );

  it('walks the grid with the arrow keys, Home and End, one Tab stop with its Pick button and the details after it', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    const grid = page.getByTestId('grid');
    const cell = (p) => grid.locator(`button.face[data-position="${p}"]`);
    await until(async () => (await countText()) === `${TOTAL} items`, 'every item listed');
    await until(async () => (await grid.locator('button.face').count()) > 0 && (await grid.locator('button.face[aria-label="photo"]').count()) === 0, 'the cells drawn');
    await settled(page);

    // One cell and its Pick button take Tab; every other cell is reached with the keys.
    const tabbable = await grid.evaluate((el) => [...el.querySelectorAll('button')].filter((b) => b.tabIndex >= 0).map((b) => b.className.split(' ')[0]));
    assert.deepEqual(tabbable, ['face', 'pick'], 'the grid takes one Tab stop, with the Pick button of that cell');

    await cell(0).focus();
    let at = 0;
    for (const key of ['ArrowRight', 'ArrowDown', 'ArrowDown', 'ArrowDown', 'ArrowUp', 'ArrowLeft', 'End', 'ArrowUp', 'Home', 'ArrowDown']) {
      const expected = await expectedAfter(at, key);
      await page.keyboard.press(key);
      await until(async () => (await focused()).position === expected, async () => `${key} from ${at} to ${expected}: the focus is on ${JSON.stringify(await focused())}`, 10_000);
      // The keys select as a click does, so the details follow.
      await until(async () => (await cell(expected).getAttribute('aria-pressed')) === 'true', `${key} selects cell ${expected}`, 10_000);
      at = expected;
    }
    await settled(page);
    await shot(page, 'keyboard-grid-walk.png');

    // The cell's Pick button is the next Tab, and Enter on it picks the photo.
    const pick = grid.locator('.cell', { has: page.locator(`button.face[data-position="${at}"]`) }).locator('button.pick');
    assert.equal(await pick.getAttribute('aria-label'), 'Pick');
    await page.keyboard.press('Tab');
    assert.equal((await focused()).pickOf, at, 'Tab goes from a cell to its own Pick button');
    await page.keyboard.press('Enter');
    await until(async () => (await pick.getAttribute('aria-label')) === 'Take off Picked', 'Enter on the Pick button picks the photo', 10_000);
    await shot(page, 'keyboard-grid-pick.png');

    // Then out of the grid, into the details pane within a few presses.
    let presses = 0;
    let now = await focused();
    while (!now.inDetails && presses < 4) {
      await page.keyboard.press('Tab');
      presses++;
      now = await focused();
      if (now.inGrid) assert.fail(`Tab ${presses} after the Pick button stays in the grid, on ${JSON.stringify(now)}`);
    }
    assert.ok(now.inDetails, `the details pane is ${presses} Tab presses from the Pick button, the focus is on ${JSON.stringify(now)}`);
    t.diagnostic(`the details pane is ${presses} Tab presses after the Pick button, on ${now.tag} "${now.name.slice(0, 40)}"`);
    // And back: Shift+Tab returns to the cell the keyboard was at.
    for (let i = 0; i <= presses; i++) await page.keyboard.press('Shift+Tab');
    assert.equal((await focused()).position, at, 'Shift+Tab comes back to the same cell');
    await shot(page, 'keyboard-grid-details.png');
  });

  // Every choice of radio buttons on the screen: each radio has a name shared with its group, the
  // group is one Tab stop, and the arrow keys go round its choices without leaving it.
  async function walkRadios(where, root) {
    const radios = root.locator('input[type="radio"]');
    await radios.first().waitFor();
    const names = await radios.evaluateAll((all) => all.map((r) => r.name));
    assert.ok(names.every((n) => n !== ''), `${where}: every radio has a name (${JSON.stringify(names)})`);
    const groups = [...new Set(names)];
    // Later groups first: choosing in an earlier one may change which later ones are shown.
    for (const name of groups.reverse()) {
      const group = root.locator(`input[type="radio"][name="${name}"]`);
      if ((await group.count()) === 0) continue;
      const enabled = await group.evaluateAll((all) => all.filter((r) => !r.disabled).length);
      if (enabled === 0) continue;
      const start = group.locator(':scope:checked:not(:disabled)');
      await ((await start.count()) > 0 ? start : group.locator(':scope:not(:disabled)').first()).focus();
      const inGroup = () => page.evaluate((n) => document.activeElement?.matches(`input[type="radio"][name="${n}"]`) ?? false, name);
      for (const key of [...Array(enabled).fill('ArrowDown'), 'ArrowUp', 'ArrowDown']) {
        await page.keyboard.press(key);
        assert.ok(await inGroup(), `${where}: ${key} stays in the group "${name}"`);
      }
      await page.keyboard.press('Tab');
      assert.ok(!(await inGroup()), `${where}: one Tab leaves the group "${name}"`);
    }
    return groups.length;
  }

  it("keeps every dialog's and tool's radios in named groups that the arrow keys stay in", async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    const all = (await ipc(page, 'list_photos', { offset: 0, limit: 100 })).body.map((r) => r.id);
    await ipc(page, 'pick_many', { ids: all });
    await page.reload();
    const tools = page.getByRole('navigation', { name: 'Tools' });

    await page.getByRole('tab', { name: 'Create' }).click();
    await tools.getByRole('button', { name: 'Slideshow' }).click();
    await page.getByRole('button', { name: 'New slideshow…' }).click();
    const made = page.getByRole('dialog', { name: 'New slideshow' });
    assert.equal(await walkRadios('New slideshow', made), 2);
    await made.getByRole('radio', { name: /Chosen photos/ }).check();
    await made.getByRole('radio', { name: /^The \d+ / }).check();
    await made.getByLabel('Name').fill('Walk');
    await made.getByRole('button', { name: 'Create' }).click();
    await made.waitFor({ state: 'detached' });

    const playButton = page.getByRole('button', { name: 'Play', exact: true });
    await until(async () => !(await playButton.isDisabled()), 'the slideshow has photos to play');
    await playButton.click();
    const play = page.getByRole('dialog', { name: 'Play slideshow' });
    assert.equal(await walkRadios('Play slideshow', play), 2);
    await play.getByRole('radiogroup', { name: 'Show on:' }).waitFor();
    await play.getByRole('radiogroup', { name: 'Start from:' }).waitFor();
    await play.getByRole('radio', { name: 'The beginning' }).focus();
    await shot(page, 'keyboard-play-radios.png');
    await page.keyboard.press('Escape');
    await play.waitFor({ state: 'detached' });

    await page.getByRole('tab', { name: 'Import/Export' }).click();
    await tools.getByRole('button', { name: 'Export' }).click();
    assert.equal(await walkRadios('Export', page.locator('.export-tool')), 3);

    await page.getByRole('tab', { name: 'Send' }).click();
    await tools.getByRole('button', { name: 'Email' }).click();
    assert.equal(await walkRadios('Email', page.getByTestId('email-tool')), 1);

    await page.getByRole('tab', { name: 'Settings' }).click();
    await page.getByRole('navigation', { name: 'Settings pages' }).getByRole('button', { name: 'Viewing' }).click();
    assert.equal(await walkRadios('Settings, Viewing', page.locator('.settings-page')), 1);
  });
});
