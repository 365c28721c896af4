// Browse in a real browser against routed answers: the grid, paging, selection and picks.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { cannotRun, distBuilt, screenshotsDir, settled, startBackEnd, startBrowser, until } from './harness.mjs';
import { makeLibrary } from './library.mjs';

const skip = cannotRun(distBuilt() ? false : 'ui/dist is not built');

describe('browse grid', { skip }, () => {
  let browser;
  before(async () => (browser = await startBrowser()));
  after(async () => browser?.close());

  async function openWith(commands, options) {
    const backEnd = await startBackEnd(commands, options);
    const page = await browser.context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    return { backEnd, page, errors };
  }

  it('scrolls a 100,000-item library with a few hundred cells, paging by 200', async () => {
    const lib = makeLibrary(100_000, { perDay: 37, videosEvery: 9 });
    const { backEnd, page, errors } = await openWith(lib.commands);
    try {
      await page.goto(backEnd.url);
      await page.waitForFunction(() => [...document.querySelectorAll('.cell img')].some((img) => img.complete && img.naturalWidth > 0));
      const paintedAt = await page.evaluate(() => {
        const thumbs = performance.getEntriesByType('resource').filter((r) => /\/moxel\/(grid|poster)\//.test(r.name));
        return Math.round(Math.min(...thumbs.map((r) => r.responseEnd)));
      });
      console.log(`first grid paint of a 100,000-item library: first thumbnail in ${paintedAt} ms from the start of page load`);

      assert.equal(await page.textContent('[data-testid="count"]'), '100,000 items');
      const headings = await page.locator('.heading .day').allTextContents();
      assert.equal(headings[0], 'Sun 30 Jun 2024');
      assert.match((await page.locator('.heading .count').first().textContent()) ?? '', /^37 items$/);

      await until(async () => (await page.locator('.cell img').count()) > 8, 'thumbnails shown');
      mkdirSync(screenshotsDir, { recursive: true });
      await page.screenshot({ path: join(screenshotsDir, 'main-window.png') });

      const grid = page.locator('[data-testid="grid"]');
      for (const fraction of [0.25, 0.5, 1]) {
        await grid.evaluate((el, f) => (el.scrollTop = el.scrollHeight * f), fraction);
        await settled(page);
        const cells = await page.locator('.cell').count();
        assert.ok(cells > 0 && cells < 300, `${cells} cells rendered`);
      }
      await until(async () => {
        const last = await page.locator('.cell button.face').last().getAttribute('aria-label');
        return last?.includes('IMG_000001');
      }, 'the last item is shown at the bottom');

      const lists = backEnd.callsOf('list_photos').filter((c) => c.args.limit === 200);
      assert.ok(lists.length >= 3 && lists.length < 40, `${lists.length} pages asked`);
      for (const c of lists) {
        assert.equal(c.args.offset % 200, 0);
        assert.equal(c.args.maxId, 100_000);
        assert.equal(c.args.order, 'newest');
      }
      assert.ok(!backEnd.calls.some((c) => c.name === 'list_photos' && c.args.limit > 1000));
      assert.deepEqual(errors, []);
    } finally {
      await page.close();
      await backEnd.close();
    }
  });

  it('walks a million items by keyboard past the rows drawn, keeping the focus on a cell', async () => {
    const lib = makeLibrary(1_000_000, { perDay: 1_000_000 });
    const { backEnd, page, errors } = await openWith(lib.commands);
    try {
      await page.goto(backEnd.url);
      const grid = page.getByTestId('grid');
      const cell = (p) => grid.locator(`button.face[data-position="${p}"]`);
      await until(async () => (await cell(0).getAttribute('aria-label'))?.includes('IMG_1000000.jpg'), 'the first cell shown');
      const at = () => page.evaluate(() => (document.activeElement?.matches('button.face') ? Number(document.activeElement.getAttribute('data-position')) : null));
      const shown = (p) =>
        page.evaluate((p) => {
          const face = document.querySelector(`[data-testid="grid"] button.face[data-position="${p}"]`);
          const box = face?.getBoundingClientRect();
          const view = document.querySelector('[data-testid="grid"]').getBoundingClientRect();
          return !!box && box.top >= view.top && box.bottom <= view.bottom;
        }, p);
      const columns = await grid.evaluate((el) => new Set([...el.querySelectorAll('.cell')].map((c) => c.style.left)).size);

      await cell(0).focus();
      // Each row: the key, where the focus lands, and the item the cell then names.
      for (const [key, position, name] of [
        ['End', 999_999, 'IMG_000001.jpg'],
        ['ArrowUp', 999_999 - columns, `IMG_${String(1 + columns).padStart(6, '0')}.jpg`],
        ['ArrowRight', 1_000_000 - columns, `IMG_${String(columns).padStart(6, '0')}.jpg`],
        ['Home', 0, 'IMG_1000000.jpg'],
        ['ArrowDown', columns, `IMG_${String(1_000_000 - columns)}.jpg`],
      ]) {
        await page.keyboard.press(key);
        await until(async () => (await at()) === position, async () => `${key}: the focus is at ${await at()}, not ${position}`, 10_000);
        await until(async () => (await cell(position).getAttribute('aria-label'))?.endsWith(`/${name}`), `${key}: cell ${position} shows ${name}`, 10_000);
        assert.ok(await shown(position), `${key}: cell ${position} is scrolled into view`);
        if (key === 'End') {
          await settled(page);
          mkdirSync(screenshotsDir, { recursive: true });
          await page.screenshot({ path: join(screenshotsDir, 'keyboard-million-end.png') });
        }
      }
      // Scrolled far away, the focused cell stays, and the next key brings the view back to it.
      await grid.evaluate((el) => (el.scrollTop = el.scrollHeight / 2));
      await settled(page);
      assert.equal(await at(), columns, 'the focus stays on its cell when the view scrolls away');
      await page.keyboard.press('ArrowRight');
      await until(async () => (await at()) === columns + 1 && (await shown(columns + 1)), 'the next cell, scrolled back into view', 10_000);
      assert.ok((await grid.locator('.cell').count()) < 300, 'still a few hundred cells drawn');
      assert.ok(!backEnd.calls.some((c) => c.name === 'list_photos' && c.args.limit > 1000));
      assert.deepEqual(errors, []);
    } finally {
      await page.close();
      await backEnd.close();
    }
  });

  it('selects with a click, picks runs with shift and toggles with ctrl', async () => {
    const lib = makeLibrary(40, { perDay: 40 });
    const { backEnd, page, errors } = await openWith(lib.commands);
    try {
      await page.goto(backEnd.url);
      const cell = (p) => page.locator(`button.face[data-position="${p}"]`);
      await until(async () => (await cell(2).getAttribute('aria-label'))?.includes('IMG_000038'), 'cells loaded');

      await cell(5).click();
      assert.equal(await cell(5).getAttribute('aria-pressed'), 'true');
      await until(async () => (await page.locator('aside[aria-label="Details"] h3').textContent()) === 'IMG_000035.jpg', 'details follow');

      await cell(2).click({ modifiers: ['Shift'] });
      await until(() => backEnd.callsOf('pick_many').length === 1, 'pick_many sent');
      assert.deepEqual(backEnd.callsOf('pick_many')[0].args.ids, [38, 37, 36, 35]);
      assert.equal(await cell(5).getAttribute('aria-pressed'), 'true', 'the selection stays at the anchor');
      await until(async () => (await page.textContent('[data-testid="picked-count"]')) === 'Picked ★ 4', 'picked bar');

      await page.screenshot({ path: join(screenshotsDir, 'selection-and-picks.png') });

      await cell(1).click({ modifiers: ['Shift'] });
      await until(() => backEnd.callsOf('pick_many').length === 2, 'second run');
      assert.deepEqual(backEnd.callsOf('pick_many')[1].args.ids, [39], 'already picked items are not sent again');

      await cell(10).click({ modifiers: ['Control'] });
      await until(() => backEnd.callsOf('pick_photo').length === 1, 'ctrl picks');
      assert.deepEqual(backEnd.callsOf('pick_photo')[0].args, { id: 30, picked: true });
      assert.equal(await cell(10).getAttribute('aria-pressed'), 'true');

      const pick = page.locator('.cell').nth(10).locator('button.pick');
      assert.equal(await pick.getAttribute('aria-label'), 'Take off Picked');
      await pick.click();
      await until(() => backEnd.callsOf('pick_photo').length === 2, 'pick button');
      assert.deepEqual(backEnd.callsOf('pick_photo')[1].args, { id: 30, picked: false });
      assert.equal(await pick.getAttribute('aria-label'), 'Pick');

      await page.getByRole('button', { name: 'Clear', exact: true }).click();
      await until(() => backEnd.callsOf('clear_picks').length === 1, 'clear picks');
      await until(async () => (await page.locator('[data-testid="picked-count"]').count()) === 0, 'picked bar gone');

      await page.getByRole('button', { name: 'Pick all' }).click();
      await until(() => lib.picks.length === 40, 'pick all');
      assert.equal(backEnd.callsOf('pick_all_matching')[0].args.maxId, 40);
      await until(async () => (await page.textContent('[data-testid="picked-count"]')) === 'Picked ★ 40', 'all picked');
      assert.deepEqual(errors, []);
    } finally {
      await page.close();
      await backEnd.close();
    }
  });

  it('Group by date off lays one grid without headings, and stays off after a reload', async () => {
    const lib = makeLibrary(30, { perDay: 7 });
    const { backEnd, page } = await openWith(lib.commands);
    try {
      await page.goto(backEnd.url);
      await page.locator('.heading').first().waitFor();
      const box = page.getByLabel('Group by date');
      assert.equal(await box.locator('..').getAttribute('title'), 'Show the photos as one grid, without a heading for each day');
      await box.uncheck();
      await until(async () => (await page.locator('.heading').count()) === 0, 'headings gone');
      const tops = await page.locator('.cell').evaluateAll((cells) => cells.slice(0, 4).map((c) => c.style.top));
      assert.deepEqual(tops, ['0px', '0px', '0px', '186px']);
      await page.reload();
      await page.locator('.cell').first().waitFor();
      assert.equal(await page.locator('.heading').count(), 0);
      assert.equal(await page.getByLabel('Group by date').isChecked(), false);
      await page.evaluate(() => localStorage.clear());
    } finally {
      await page.close();
      await backEnd.close();
    }
  });

  it('a scan that adds items while one is selected leaves the grid alone', async () => {
    let count = 10;
    const lib = makeLibrary(200, { perDay: 200 });
    const commands = {
      ...lib.commands,
      max_photo_id: () => count,
      count_photos: () => count,
      list_day_groups: () => [{ day: '2024-06-30', count, first_index: 0 }],
      list_photos: (a) => lib.commands.list_photos({ ...a, maxId: Math.min(a.maxId ?? count, count) }).map((r) => ({ ...r, id: r.id - (200 - count) })),
    };
    const { backEnd, page } = await openWith(commands);
    try {
      await page.goto(backEnd.url);
      await until(async () => (await page.textContent('[data-testid="count"]')) === '10 items', 'listed');
      await page.locator('button.face[data-position="0"]').click();
      count = 15;
      // A listener of the page's own sees the event come in; once the page is at rest after it, a
      // reload it had started would have shown.
      const seen = page.evaluate(
        () =>
          new Promise((resolve) => {
            const events = new EventSource('/events');
            events.addEventListener('scan-progress', () => resolve(events.close()));
          }),
      );
      await until(() => backEnd.streamCount() >= 2, 'the second listener is there');
      backEnd.push('scan-progress', { folder_id: 1, seen: 15, indexed: 15, to_index: 0, place: null, latest: null });
      await seen;
      await settled(page);
      assert.equal(await page.textContent('[data-testid="count"]'), '10 items');
      await page.locator('button.face[data-position="0"]').click({ modifiers: ['Control'] });
      await page.keyboard.press('Escape');
      backEnd.push('scan-done', { folders: 1, found: 15 });
      await until(async () => (await page.textContent('[data-testid="count"]')) === '15 items', 'merged after the scan');
    } finally {
      await page.close();
      await backEnd.close();
    }
  });
});
