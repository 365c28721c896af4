// The Browse grid on the real back end, with the page open while folders are added and scanned:
// it follows every change of the listing, asks for each page once, keeps its scroll position on
// a click, and keeps a failed picture with its item.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, utimesSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { cannotRun, distBuilt, screenshotsDir, settled, until } from './harness.mjs';
import { ipc, makePictures, moxelBinary, startSession, stopMoxel } from './moxel.mjs';

const skip = cannotRun(!distBuilt() ? 'ui/dist is not built' : !moxelBinary ? 'the moxel program is not built' : false);

// File times (the pictures carry no date of their own): a minute apart, later files list first.
const BASE = Date.UTC(2024, 4, 12, 9, 0, 0) / 1000;
function dated(paths, firstMinute) {
  paths.forEach((p, i) => utimesSync(p, BASE + (firstMinute + i) * 60, BASE + (firstMinute + i) * 60));
  return paths;
}

// The program on a work folder that holds one folder of `count` dated pictures, and a browser.
async function startOnFolder(prefix, folder, count) {
  const work = mkdtempSync(join(tmpdir(), prefix));
  dated(makePictures(join(work, folder), count), 0);
  const session = await startSession(join(work, 'data'));
  mkdirSync(screenshotsDir, { recursive: true });
  return { work, ...session };
}

// The browser closes and the program ends cleanly, with nothing from a sanitizer.
async function endChecked({ browser, moxel, work }) {
  await browser?.close();
  const ended = await stopMoxel(moxel);
  const log = moxel?.stderr.join('') ?? '';
  if (work) rmSync(work, { recursive: true, force: true });
  assert.equal(ended?.code, 0, log);
  assert.doesNotMatch(log, /Sanitizer|runtime error:/, log);
}

describe('browse grid on the real back end', { skip }, () => {
  let work;
  let moxel;
  let url;
  let notReady;
  let browser;

  before(async () => {
    ({ work, moxel, url, notReady, browser } = await startOnFolder('moxel-grid-', 'Sixty', 60));
    assert.ok(url, `the program gave no ready line: ${notReady}`);
  });

  after(() => endChecked({ browser, moxel, work }));

  async function openPage() {
    const page = await browser.context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    const lists = [];
    page.on('request', (r) => {
      if (r.url().endsWith('/ipc/list_photos')) lists.push({ at: Date.now(), ...JSON.parse(r.postData() ?? '{}') });
    });
    await page.goto(url);
    return { page, errors, lists };
  }
  const countText = (page) => page.textContent('[data-testid="count"]').catch(() => '');
  const grid = (page) => page.locator('[data-testid="grid"]');
  // Every rendered cell shows its item (a cell without its row yet is named "photo").
  async function allCellsLoaded(page) {
    const cells = await page.locator('button.face').count();
    return cells > 0 && (await page.locator('button.face[aria-label="photo"]').count()) === 0;
  }

  it('follows a scan made with the page open, to its last item, without a reload', async () => {
    const { page, errors } = await openPage();
    try {
      await page.getByText('Add a folder of photos to get started.').waitFor();
      const answer = await ipc(page, 'scan_folders', { paths: [join(work, 'Sixty')] });
      assert.equal(answer.status, 200, JSON.stringify(answer.body));
      await until(async () => (await countText(page)) === '60 items', 'all sixty items counted', 60_000);
      await until(() => allCellsLoaded(page), 'the shown cells filled', 20_000);
      const first = await page.locator('button.face[data-position="0"]').getAttribute('aria-label');
      assert.match(first ?? '', /pic-59\.jpg$/);
      await page.screenshot({ path: join(screenshotsDir, 'grid-after-scan.png') });

      await grid(page).evaluate((el) => (el.scrollTop = el.scrollHeight));
      await until(async () => (await page.locator('button.face[data-position="59"]').getAttribute('aria-label').catch(() => ''))?.endsWith('pic-00.jpg'),
        'the oldest item at the bottom', 20_000);
      await until(() => allCellsLoaded(page), 'the bottom cells filled', 20_000);
      assert.deepEqual(errors, []);
    } finally {
      await page.close();
    }
  });

  it('asks for each page once when the page loads', async () => {
    const { page, errors, lists } = await openPage();
    try {
      await until(async () => (await countText(page)) === '60 items', 'sixty items counted', 30_000);
      await until(() => allCellsLoaded(page), 'the shown cells filled', 20_000);
      // The listing has settled.
      await settled(page);
      const firstPage = lists.filter((c) => c.offset === 0 && c.limit === 200);
      // One for the first listing, one for the reload after the folder's scan and at most one after
      // the rescan that follows when the new folder's watch is made.
      assert.ok(firstPage.length >= 1 && firstPage.length <= 3, `the first page was asked for ${firstPage.length} times`);
      assert.deepEqual(errors, []);
    } finally {
      await page.close();
    }
  });

  it('keeps its scroll position on a click after a filter went on and off', async () => {
    const { page, errors } = await openPage();
    try {
      await until(() => allCellsLoaded(page), 'the shown cells filled', 30_000);
      await page.locator('button.pick').first().click();
      const filter = page.getByRole('group', { name: 'Picked photos' }).getByRole('checkbox');
      await filter.check();
      await until(async () => (await countText(page)) === '1 item', 'the Picked filter on');
      await filter.uncheck();
      await until(async () => (await countText(page)) === '60 items', 'the Picked filter off');
      await until(() => allCellsLoaded(page), 'the cells back');

      for (const target of [300, 700, 1200]) {
        await grid(page).evaluate((el, t) => (el.scrollTop = t), target);
        await settled(page);
        const scrolled = await grid(page).evaluate((el) => el.scrollTop);
        // A cell wholly inside the grid's box at this scroll position.
        const position = await grid(page).evaluate((el) => {
          const box = el.getBoundingClientRect();
          const cell = [...el.querySelectorAll('button.face')].find((b) => {
            const r = b.getBoundingClientRect();
            return r.top >= box.top && r.bottom <= box.bottom;
          });
          return cell ? Number(cell.dataset.position) : null;
        });
        assert.notEqual(position, null);
        await page.locator(`button.face[data-position="${position}"]`).click();
        await until(async () => (await page.locator(`button.face[data-position="${position}"]`).getAttribute('aria-pressed')) === 'true', 'the cell selected');
        await settled(page);
        assert.equal(await grid(page).evaluate((el) => el.scrollTop), scrolled, `the grid stayed at ${scrolled}`);
      }
      await page.screenshot({ path: join(screenshotsDir, 'grid-selected-after-filter.png') });
      // Leave nothing picked for the next test.
      await ipc(page, 'clear_picks');
      assert.deepEqual(errors, []);
    } finally {
      await page.close();
    }
  });

  it('keeps a failed picture with its item, and does not ask for it again on every refresh', async () => {
    const { page, errors, lists } = await openPage();
    const failures = [];
    page.on('response', (r) => {
      // An undecodable file answers a client error, a failure to make its picture a server error.
      if (/\/moxel\/grid\//.test(r.url()) && r.status() >= 400) failures.push(r.url());
    });
    try {
      await until(() => allCellsLoaded(page), 'the shown cells filled', 30_000);
      const damaged = join(work, 'Damaged');
      mkdirSync(damaged, { recursive: true });
      const broken = join(damaged, 'broken.jpg');
      writeFileSync(broken, Buffer.concat([Buffer.from([0xff, 0xd8, 0xff, 0xe0]), Buffer.alloc(3000, 0x5a)]));
      dated([broken], 100);
      assert.equal((await ipc(page, 'scan_folders', { paths: [damaged] })).status, 200);
      await until(async () => (await countText(page)) === '61 items', 'the damaged file listed', 60_000);
      const brokenCell = () => page.locator('button.face[aria-label$="broken.jpg"]');
      await until(async () => (await brokenCell().locator('.warn').count()) === 1, 'the damaged file marked as failed', 30_000);
      const asked = failures.length;
      assert.ok(asked >= 1 && asked <= 4, `${asked} failed answers before the mark`);

      // Newer files push the damaged one down the list: the mark goes with it.
      dated(makePictures(damaged, 2, { prefix: 'new', first: 70 }), 200);
      assert.equal((await ipc(page, 'scan_folders', { paths: [damaged] })).status, 200);
      await until(async () => (await countText(page)) === '63 items', 'the new files listed', 60_000);
      await until(async () => (await brokenCell().getAttribute('data-position')) === '2', 'the damaged file moved to position 2', 20_000);
      await until(() => allCellsLoaded(page), 'the cells filled');
      assert.equal(await brokenCell().locator('.warn').count(), 1);
      for (const p of [0, 1]) {
        const cell = page.locator(`button.face[data-position="${p}"]`);
        assert.equal(await cell.locator('.warn').count(), 0, `position ${p} shows its own item`);
        await until(async () => (await cell.locator('img').count()) === 1, `position ${p} shows its picture`);
      }
      // More refreshes of the same listing: a scan that finds nothing new, then its reload.
      const listed = lists.length;
      assert.equal((await ipc(page, 'scan_folders', { paths: [damaged, join(work, 'Sixty')] })).status, 200);
      await until(() => lists.length > listed, 'the listing read again after the scan', 60_000);
      await until(() => allCellsLoaded(page), 'the cells filled again');
      await settled(page);
      await page.screenshot({ path: join(screenshotsDir, 'grid-failed-picture.png') });
      assert.equal(failures.length, asked, `the failed picture was asked for again: ${failures.slice(asked).join(', ')}`);
      assert.deepEqual(errors, []);
    } finally {
      await page.close();
    }
  });
});

// A library of more than two pages: each page after one already read is asked for from the key of
// that page's last item, and the grid shows every item in its place down to the last.
describe('browse grid over several pages', { skip }, () => {
  const COUNT = 410;
  let work;
  let moxel;
  let url;
  let notReady;
  let browser;

  before(async () => {
    ({ work, moxel, url, notReady, browser } = await startOnFolder('moxel-grid-pages-', 'Many', COUNT));
    assert.ok(url, `the program gave no ready line: ${notReady}`);
  });

  after(() => endChecked({ browser, moxel, work }));

  it('reads each later page from the last item of the page before and shows every item in order', async () => {
    const page = await browser.context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    const lists = [];
    page.on('request', (r) => {
      if (r.url().endsWith('/ipc/list_photos')) lists.push(JSON.parse(r.postData() ?? '{}'));
    });
    try {
      await page.goto(url);
      await page.getByText('Add a folder of photos to get started.').waitFor();
      const answer = await ipc(page, 'scan_folders', { paths: [join(work, 'Many')] });
      assert.equal(answer.status, 200, JSON.stringify(answer.body));
      // The library at rest: every item in and keyed, so that no change of the listing sends the
      // grid back to reading pages by offset while it is scrolled; then a fresh page.
      await until(async () => {
        const duplicates = (await ipc(page, 'duplicate_status')).body;
        return duplicates.total === COUNT && duplicates.done === COUNT;
      }, async () => `every item keyed: ${JSON.stringify((await ipc(page, 'duplicate_status')).body)}`, 240_000);
      await page.reload();
      lists.length = 0;
      let counted = '';
      await until(async () => (counted = await page.textContent('[data-testid="count"]').catch(() => '')) === `${COUNT} items`,
        `every item counted (the page says ${counted})`, 20_000);
      await settled(page);
      const grid = page.locator('[data-testid="grid"]');
      const loaded = async () => {
        const cells = await page.locator('button.face').count();
        return cells > 0 && (await page.locator('button.face[aria-label="photo"]').count()) === 0;
      };
      // Down the grid a screen at a time, as a user scrolls, noting the item each cell shows.
      const shown = new Map();
      for (;;) {
        await until(loaded, 'the shown cells filled', 20_000);
        const cells = await page.locator('button.face').evaluateAll((all) =>
          all.map((b) => [Number(b.getAttribute('data-position')), b.getAttribute('aria-label')]));
        for (const [position, label] of cells) shown.set(position, label);
        // The grid draws the cells of a new scroll position once its scroll event has been heard:
        // the frame after that event holds them, and only then are the cells looked at again.
        const more = await grid.evaluate(
          (el) =>
            new Promise((resolve) => {
              const before = el.scrollTop;
              el.addEventListener('scroll', () => requestAnimationFrame(() => resolve(true)), { once: true });
              el.scrollTop = Math.min(el.scrollTop + el.clientHeight, el.scrollHeight);
              if (el.scrollTop <= before) resolve(false);
            }),
        );
        if (!more) break;
      }
      await page.screenshot({ path: join(screenshotsDir, 'grid-last-page.png') });
      const asked = new Map([200, 400].map((offset) => [offset, lists.filter((c) => c.offset === offset)]));
      const listing = (await ipc(page, 'list_photos', { offset: 0, limit: 1000 })).body;
      assert.equal(listing.length, COUNT);
      assert.equal(shown.size, COUNT);
      listing.forEach((row, position) => assert.equal(shown.get(position), row.path, `the cell at ${position}`));
      for (const [offset, calls] of asked) {
        assert.ok(calls.length >= 1, `the page at ${offset} was asked for`);
        const before = listing[offset - 1];
        // A page asked for again after the library changed, with the page ahead of it no longer
        // kept, goes by its offset; a page asked for from the one before names that page's last item.
        const keyed = calls.filter((call) => call.after);
        assert.ok(keyed.length >= 1, `the page at ${offset} was asked for from the last item before it: ${JSON.stringify(calls)}`);
        for (const call of keyed) assert.deepEqual(call.after, { id: before.id, takenAt: before.taken_at }, `page ${offset}`);
      }
      assert.deepEqual(errors, []);
    } finally {
      await page.close();
    }
  });
});
