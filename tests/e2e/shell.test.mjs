// The main window shell in a real browser: start-up, retries, notices, undo and the page's policy.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { allowPageErrors, cannotRun, distBuilt, screenshotsDir, shotAtPeoplesSizes, startBackEnd, startBrowser, until } from './harness.mjs';
import { makeLibrary } from './library.mjs';

const skip = cannotRun(distBuilt() ? false : 'ui/dist is not built');
const DB_SENTENCE = 'Moxel had a problem with its photo library data.';

describe('main window shell', { skip }, () => {
  let browser;
  before(async () => (browser = await startBrowser()));
  after(async () => browser?.close());

  async function session(commands, run) {
    const backEnd = await startBackEnd(commands);
    const page = await browser.context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    try {
      await run(page, backEnd);
      assert.deepEqual(errors, []);
    } finally {
      await page.close();
      await backEnd.close();
    }
  }

  it('an empty library offers to add a folder and starts no scan', async () => {
    const lib = makeLibrary(0, { folders: [] });
    await session(lib.commands, async (page, backEnd) => {
      await page.goto(backEnd.url);
      await page.getByText('Add a folder of photos to get started.').waitFor();
      assert.equal(await page.getByRole('button', { name: 'Add photo folder…' }).getAttribute('title'), 'Choose a folder of photos and videos to add to the library');
      assert.equal(await page.getByRole('status', { name: 'Moxel is starting' }).count(), 0);
      assert.equal(backEnd.callsOf('start_scan').length, 0);
      assert.deepEqual(backEnd.callsOf('set_show_hidden')[0].args, { on: false });
      assert.deepEqual(backEnd.callsOf('set_network_rescan')[0].args, { minutes: 30 });
    });
  });

  it('a library with folders but nothing found yet shows an empty grid while it scans', async () => {
    const lib = makeLibrary(0);
    await session(lib.commands, async (page, backEnd) => {
      await page.goto(backEnd.url);
      await until(() => backEnd.callsOf('start_scan').length === 1, 'scan started');
      assert.deepEqual(backEnd.callsOf('start_scan')[0].args, { folderId: null, full: false });
      await page.locator('[data-testid="grid"]').waitFor();
      assert.equal(await page.getByText('No photos or videos here yet.').count(), 0);
      backEnd.push('scan-done', { folders: 1, found: 0 });
      await page.getByText('No photos or videos here yet.').waitFor();
    });
  });

  it('says where the grid is empty and on the Processing pill that new files wait while analysis is paused', async () => {
    const lib = makeLibrary(0);
    const status = (paused, unlisted) => ({ models: 'ready', model_done: 0, model_total: 0, done: 0, total: unlisted, paused, error: null, unlisted });
    let analysis = status(true, 100_000);
    lib.commands.analysis_status = () => analysis;
    await session(lib.commands, async (page, backEnd) => {
      await page.goto(backEnd.url);
      await until(() => backEnd.callsOf('start_scan').length === 1, 'scan started');
      await page.locator('[data-testid="grid"]').waitFor();
      backEnd.push('scan-done', { folders: 1, found: 100_000 });
      const line = '100,000 new items wait for analysis, which is paused.';
      await page.getByTestId('unlisted-line').filter({ hasText: line }).waitFor();
      const pill = page.getByRole('button', { name: 'Processing' });
      assert.equal(await pill.getAttribute('data-state'), 'paused');
      assert.equal(await page.getByTestId('processing-note').textContent(), '100,000 new waiting');
      assert.equal(await page.getByTestId('processing-note').getAttribute('title'), line);
      await shotAtPeoplesSizes(page, 'shell-paused-unlisted');
      // Resumed, the rows come and the sentence goes.
      analysis = status(false, 100_000);
      backEnd.push('analysis-status', analysis);
      await page.getByTestId('unlisted-line').waitFor({ state: 'detached' });
      assert.equal(await page.getByTestId('processing-note').count(), 0);
    });
  });

  it('hands the window its menus again only when they read differently', async () => {
    const lib = makeLibrary(30, { perDay: 10 });
    await session(lib.commands, async (page, backEnd) => {
      await page.goto(backEnd.url);
      await until(() => page.evaluate(() => document.documentElement.dataset.ready === 'true'), 'the page is ready');
      const handed = backEnd.callsOf('set_window_menu').length;
      // Status news that leaves every menu entry as it was sends nothing; a change of the menus does.
      for (let i = 0; i < 5; i++) {
        backEnd.push('analysis-status', { models: 'ready', model_done: 0, model_total: 0, done: i, total: 10, paused: false, error: null, unlisted: 0 });
        backEnd.push('undo-event', { what: 'failed', tables: [], state: { undo: null, redo: null } });
      }
      backEnd.push('undo-event', { what: 'done', tables: ['photos'], state: { undo: 'Hid 1 photo', redo: null } });
      await until(() => backEnd.callsOf('set_window_menu').length > handed, 'the new Undo entry was handed over');
      const menus = backEnd.callsOf('set_window_menu').slice(handed);
      assert.equal(menus.length, 1, `one hand-over for one change of the menus: ${menus.map((c) => JSON.stringify(c.args).slice(0, 80)).join('\n')}`);
      assert.match(JSON.stringify(menus[0].args), /Hid 1 photo/);
    });
  });

  it('marks the window full screen only when the shell or the page made it so', async () => {
    const lib = makeLibrary(3);
    // A browser with no window of Moxel: the shell refuses, and here the page's own full screen too.
    lib.commands.enter_full_screen = () => {
      throw 'There is no window to make full screen.';
    };
    lib.commands.leave_full_screen = () => null;
    await session(lib.commands, async (page, backEnd) => {
      await page.addInitScript(() => {
        // Counted, so the test knows the page has had its refusal (its handling runs before any later task).
        window.__fullScreenAsked = 0;
        Element.prototype.requestFullscreen = () => {
          window.__fullScreenAsked++;
          return Promise.reject(new TypeError('Permissions check failed'));
        };
      });
      await page.goto(backEnd.url);
      await until(() => page.evaluate(() => document.documentElement.dataset.ready === 'true'), 'the page is ready');
      for (const tries of [1, 2]) {
        await page.keyboard.press('F11');
        await until(() => page.evaluate((n) => window.__fullScreenAsked === n, tries), `full screen asked for ${tries} time(s)`);
        assert.equal(backEnd.callsOf('enter_full_screen').length, tries);
      }
      // A window never marked full screen is never asked to leave it: the second F11 asks to enter again.
      assert.equal(backEnd.callsOf('leave_full_screen').length, 0);
      assert.equal(await page.evaluate(() => document.fullscreenElement), null);
    });
  });

  it('retries commands while the back end is starting, 250 ms apart', async () => {
    const lib = makeLibrary(30, { perDay: 10 });
    const starting = (name, times) => {
      let left = times;
      return (args) => {
        if (left-- > 0) throw 'state not managed for field `state` on command `' + name + '`';
        return lib.commands[name](args);
      };
    };
    const commands = { ...lib.commands, max_photo_id: starting('max_photo_id', 4), list_folders: starting('list_folders', 2) };
    await session(commands, async (page, backEnd) => {
      // The page's clock is the test's, standing still: a retry can only come once the test has
      // moved it on by the whole delay, and must come then.
      const start = Date.now();
      await page.clock.install({ time: start });
      await page.clock.pauseAt(start + 1000);
      const tries = () => backEnd.callsOf('max_photo_id').length;
      try {
        await page.goto(backEnd.url);
        await until(() => tries() === 1, 'the first try');
        for (let retry = 1; retry <= 4; retry++) {
          await page.clock.runFor(249);
          assert.equal(tries(), retry, `retry ${retry} waits out its delay`);
          // The page sets its timer only once the failed answer has reached it, which on a loaded
          // machine may be after the clock moved: the clock goes on a step at a time until the retry.
          await until(async () => {
            if (tries() === retry + 1) return true;
            await page.clock.runFor(1);
            return false;
          }, `retry ${retry} comes once its delay is over`);
        }
      } finally {
        await page.clock.resume();
      }
      await until(async () => (await page.textContent('[data-testid="count"]').catch(() => '')) === '30 items', 'listed after the retries', 15_000);
      assert.equal(tries(), 5);
      assert.equal(backEnd.callsOf('list_folders').length, 3);
      assert.equal(backEnd.callsOf('start_scan').length, 1);
      assert.equal(await page.getByRole('alert').count(), 0);
    });
  });

  it('any other failure reaches the user at once as the app message', async () => {
    const lib = makeLibrary(30);
    const commands = { ...lib.commands, count_photos: () => { throw DB_SENTENCE; } };
    await session(commands, async (page, backEnd) => {
      await page.goto(backEnd.url);
      const alert = page.getByRole('alert');
      await alert.waitFor();
      assert.equal(await alert.locator('.text').textContent(), DB_SENTENCE);
      assert.equal(backEnd.callsOf('count_photos').length, 1);
      await page.getByRole('button', { name: 'Dismiss this notice' }).click();
      await until(async () => (await page.getByRole('alert').count()) === 0, 'dismissed');
    });
  });

  it('shows the newest notice with a count of the others, and collapses when fewer than two are left', async () => {
    const lib = makeLibrary(5);
    await session(lib.commands, async (page, backEnd) => {
      await page.goto(backEnd.url);
      await until(() => backEnd.streamCount() > 0, 'event stream open');
      await page.locator('[data-testid="count"]').waitFor();
      backEnd.push('notice', { key: 'a', kind: 'problem', text: 'The drive D: is not connected.' });
      backEnd.push('notice', { key: 'b', kind: 'info', text: 'Found 12 new photos.' });
      backEnd.push('notice', { key: 'c', kind: 'problem', text: 'A model could not be downloaded.' });
      const more = page.getByRole('button', { name: '+2 more' });
      await more.waitFor();
      assert.equal(await more.getAttribute('title'), 'Show the other notices');
      assert.equal(await page.locator('.bar .row .text').allTextContents().then((t) => t.join('|')), 'A model could not be downloaded.');
      await more.click();
      assert.deepEqual(await page.locator('.bar .row .text').allTextContents(), [
        'A model could not be downloaded.',
        'Found 12 new photos.',
        'The drive D: is not connected.',
      ]);
      assert.equal(await page.getByRole('status').filter({ hasText: 'Found 12' }).count(), 1);
      await page.getByRole('button', { name: 'Dismiss this notice' }).first().click();
      backEnd.push('notice-clear', { key: 'b' });
      await until(async () => (await page.locator('.bar .row').count()) === 1, 'one left');
      backEnd.push('notice', { key: 'd', kind: 'problem', text: 'Another one.' });
      await page.getByRole('button', { name: '+1 more' }).waitFor();
      assert.equal(await page.locator('.bar .row').count(), 1, 'the bar starts collapsed again');
    });
  });

  it('undo and redo follow the journal labels and report a failed undo', async () => {
    const lib = makeLibrary(5);
    let failUndo = false;
    const commands = {
      ...lib.commands,
      undo_state: () => ({ undo: 'Picked 3 photos', redo: null }),
      undo: () => {
        if (failUndo) throw 'Error: ' + DB_SENTENCE;
        return null;
      },
    };
    await session(commands, async (page, backEnd) => {
      await page.goto(backEnd.url);
      const undo = page.locator('button.undo');
      const redo = page.locator('button.redo');
      await until(async () => (await undo.getAttribute('title')) === 'Undo: Picked 3 photos (Ctrl+Z)', 'undo label');
      assert.equal(await redo.getAttribute('title'), 'Nothing to redo (Ctrl+Y)');
      assert.ok(await redo.isDisabled());
      await undo.click();
      await until(() => backEnd.callsOf('undo').length === 1, 'undo sent');
      await until(() => backEnd.streamCount() > 0, 'event stream open');
      backEnd.push('undo-event', { what: 'undone', label: 'Picked 3 photos', note: null, tables: ['picks'], state: { undo: null, redo: 'Picked 3 photos' } });
      await until(async () => (await redo.getAttribute('title')) === 'Redo: Picked 3 photos (Ctrl+Y)', 'redo label');
      assert.ok(await undo.isDisabled());
      await until(() => backEnd.callsOf('pick_ids').length >= 2, 'picks read again after the undo');

      backEnd.push('undo-event', { what: 'done', label: 'Hid 1 photo', note: null, tables: ['photos'], state: { undo: 'Hid 1 photo', redo: null } });
      await until(async () => !(await undo.isDisabled()), 'undo enabled');
      failUndo = true;
      await undo.click();
      const alert = page.getByRole('alert');
      await alert.waitFor();
      assert.equal(await alert.locator('.text').textContent(), DB_SENTENCE);
    });
  });

  it('the page policy shows data and blob pictures and refuses other addresses', async () => {
    const lib = makeLibrary(1);
    await session(lib.commands, async (page, backEnd) => {
      allowPageErrors(page, { why: 'the picture from elsewhere that the test loads to see it refused', test: ({ text }) => /elsewhere\.png' violates/.test(text) });
      await page.goto(backEnd.url);
      await page.locator('[data-testid="count"]').waitFor();
      const result = await page.evaluate(async () => {
        const load = (src) =>
          new Promise((resolve) => {
            const img = new Image();
            img.onload = () => resolve('shown');
            img.onerror = () => resolve('refused');
            img.src = src;
          });
        const violations = [];
        document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
        const pixel = 'data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7';
        const bytes = Uint8Array.from(atob(pixel.split(',')[1]), (c) => c.charCodeAt(0));
        const blob = new Blob([bytes], { type: 'image/gif' });
        const out = {
          data: await load(pixel),
          blob: await load(URL.createObjectURL(blob)),
          media: await load('/moxel/grid/1?v=1-1'),
          other: await load('http://localhost:9/elsewhere.png'),
        };
        // The report of a refusal comes as an event of its own, after the refusal itself.
        for (let frames = 0; violations.length === 0 && frames < 600; frames++) await new Promise((r) => requestAnimationFrame(r));
        return { ...out, violations };
      });
      assert.deepEqual(result, { data: 'shown', blob: 'shown', media: 'shown', other: 'refused', violations: ['img-src'] });
    });
  });

  it('hides the People tab while faces are off and covers Browse with the current tab', async () => {
    const lib = makeLibrary(8);
    await session({ ...lib.commands, get_analysis_options: () => ({ tags: true, faces: false }) }, async (page, backEnd) => {
      await page.goto(backEnd.url);
      await page.locator('[data-testid="count"]').waitFor();
      await until(async () => (await page.getByRole('tab').allTextContents()).join(',') === 'Browse,Send,Create,Clean up,Import/Export,Settings', 'tabs without People');
      await page.getByRole('tab', { name: 'Settings' }).click();
      assert.equal(await page.getByRole('tab', { name: 'Settings' }).getAttribute('aria-selected'), 'true');
      assert.ok(await page.locator('.page[inert]').count() === 1, 'Browse is inert underneath');
      await page.getByRole('tab', { name: 'Browse' }).click();
      assert.equal(await page.locator('.page[inert]').count(), 0);
    });
  });

  it('a double-click opens the item in the window viewer and Escape closes it', async () => {
    const lib = makeLibrary(8);
    await session(lib.commands, async (page, backEnd) => {
      await page.goto(backEnd.url);
      const cell = page.locator('button.face[data-position="2"]');
      await until(async () => (await cell.getAttribute('aria-label'))?.includes('IMG_000006'), 'cells loaded');
      await cell.dblclick();
      await page.locator('img[alt="IMG_000006.jpg"]').waitFor();
      assert.equal(await page.getByTestId('viewer-counter').textContent(), '3 / 8');
      await page.keyboard.press('ArrowRight');
      await page.locator('img[alt="IMG_000005.jpg"]').waitFor();
      await page.keyboard.press('Escape');
      await until(async () => (await page.getByRole('dialog', { name: 'Viewer' }).count()) === 0, 'viewer closed');
      assert.equal(await page.locator('button.face[data-position="3"]').getAttribute('aria-pressed'), 'true');
    });
  });

  it('in pop-out mode the main window opens the pop-out and keeps it in step', async () => {
    const lib = makeLibrary(8);
    await session(lib.commands, async (page, backEnd) => {
      await page.goto(backEnd.url);
      await page.evaluate(() => localStorage.setItem('viewerMode', JSON.stringify('popout')));
      await page.reload();
      const cell = (p) => page.locator(`button.face[data-position="${p}"]`);
      await until(async () => (await cell(4).getAttribute('aria-label'))?.includes('IMG_000004'), 'cells loaded');
      const shows = () => backEnd.calls.filter((c) => c.name === 'emit' && c.args.event === 'viewer-show').map((c) => c.args.payload);
      await cell(4).dblclick();
      await until(() => backEnd.callsOf('open_viewer_window').length === 1, 'window opened');
      await until(() => shows().some((p) => p.index === 4 && p.follow === false), 'shown at 4');
      const shown = shows().find((p) => p.index === 4 && p.follow === false);
      assert.deepEqual(shown, { index: 4, total: 8, view: { order: 'newest', folderId: null, kind: null, bounds: null, maxId: 8, since: null, until: null, search: false }, follow: false });
      await cell(6).click();
      await until(() => shows().some((p) => p.index === 6 && p.follow === true), 'follows the selection');
      backEnd.push('viewer-moved', { index: 2, total: 7, view: shown.view });
      backEnd.push('viewer-moved', { index: 1, total: 8, view: shown.view });
      await until(async () => (await cell(1).getAttribute('aria-pressed')) === 'true', 'selects the moved position');
      assert.equal(await page.getByRole('dialog', { name: 'Viewer' }).count(), 0, 'no viewer in the window');
      await page.evaluate(() => localStorage.clear());
    });
  });

  it('a pop-out window opened by a double-click shows the photo clicked', async () => {
    const lib = makeLibrary(8);
    // As the program's window comes: the command answers once the window is made, its page loads
    // after that, and its event stream opens a moment after the page has drawn itself.
    let popout = null;
    const readyAsked = [];
    let releaseStream = () => {};
    const streamHeld = new Promise((resolve) => (releaseStream = resolve));
    let url = '';
    const commands = {
      ...lib.commands,
      open_viewer_window: async () => {
        if (popout) return null;
        popout = await browser.context.newPage();
        popout.on('request', (r) => {
          if (r.url().endsWith('/ipc/emit') && r.postDataJSON()?.event === 'viewer-ready') readyAsked.push(r);
        });
        await popout.route('**/events', async (route) => {
          await streamHeld;
          await route.continue();
        });
        void popout.goto(`${url}?viewer=1`);
        return null;
      },
    };
    await session(commands, async (page, backEnd) => {
      url = backEnd.url;
      await page.goto(url);
      await page.evaluate(() => localStorage.setItem('viewerMode', JSON.stringify('popout')));
      await page.reload();
      const cell = page.locator('button.face[data-position="3"]');
      await until(async () => (await cell.getAttribute('aria-label'))?.includes('IMG_000005'), 'cells loaded');
      await cell.dblclick();
      const shows = () => backEnd.calls.filter((c) => c.name === 'emit' && c.args.event === 'viewer-show');
      await until(() => popout && shows().length >= 1, 'the main window sent the photo');
      try {
        await popout.getByText('Waiting for a photo…').waitFor();
        // A page that asked before it could hear the answer: the answer goes out while it is deaf.
        if (readyAsked.length > 0) await until(() => shows().length >= 2, 'the main window answered the pop-out');
        releaseStream();
        await popout.locator('img[alt="IMG_000005.jpg"]').waitFor();
        assert.equal(await popout.getByText('Waiting for a photo…').count(), 0);
        for (const [width, height] of [[1024, 700], [1400, 700]]) {
          await popout.setViewportSize({ width, height });
          await popout.screenshot({ path: join(screenshotsDir, `popout-opened-on-photo-${width}.png`) });
        }
      } finally {
        releaseStream();
        await popout?.close();
        await page.evaluate(() => localStorage.clear());
      }
    });
  });

  it('the left splitter resizes within its limits and remembers the width', async () => {
    const lib = makeLibrary(8);
    await session(lib.commands, async (page, backEnd) => {
      await page.goto(backEnd.url);
      const left = page.locator('aside[aria-label="Library"]');
      await left.waitFor();
      assert.equal((await left.boundingBox()).width, 260);
      const drag = async (dx) => {
        const b = await page.getByRole('separator').first().boundingBox();
        await page.mouse.move(b.x + 2, b.y + 200);
        await page.mouse.down();
        await page.mouse.move(b.x + 2 + dx, b.y + 200, { steps: 4 });
        await page.mouse.up();
      };
      await drag(50);
      assert.equal((await left.boundingBox()).width, 310);
      assert.equal(await page.evaluate(() => localStorage.getItem('pane.left')), '310');
      await drag(400);
      assert.equal((await left.boundingBox()).width, 480);
      await drag(-300);
      assert.equal((await left.boundingBox()).width, 250);
      await page.evaluate(() => localStorage.clear());
    });
  });

  it('the screen-saver answer mounts the saver root, without tabs', async () => {
    const lib = makeLibrary(3);
    await session({ ...lib.commands, is_saver_mode: () => true }, async (page, backEnd) => {
      await page.goto(backEnd.url);
      await page.locator('.saver').waitFor();
      assert.equal(await page.getByRole('tab').count(), 0);
    });
  });

  it('the pop-out page says it is ready and shows what the main window sends', async () => {
    const lib = makeLibrary(20);
    await session(lib.commands, async (page, backEnd) => {
      await page.goto(`${backEnd.url}?viewer=1`);
      await page.getByText('Waiting for a photo…').waitFor();
      await until(() => backEnd.calls.some((c) => c.name === 'emit' && c.args.event === 'viewer-ready'), 'viewer-ready');
      assert.equal(backEnd.callsOf('is_saver_mode').length, 0);
      const view = { order: 'newest', folderId: null, kind: null, bounds: null, maxId: 20, since: null, until: null, search: false };
      backEnd.push('viewer-show', { index: 5, total: 5, view, follow: false });
      backEnd.push('viewer-show', { index: 3, total: 20, view, follow: false });
      await page.locator('img[alt="IMG_000017.jpg"]').waitFor();
    });
  });
});
