// The modal windows on the real back end: while one is up (a first-run page, the adding form, the
// Processing dialog, the Import source dialog, the Save window) the keyboard stays in it: Tab goes
// round its own controls, the tabs, the menu bar and the Ask card behind it take no key, and focus
// goes back where it was when it closes; the screen behind (the viewer, a tool, a popover) takes
// none of its keys or presses either, and Cancel closes the modal alone. The models cannot be
// fetched here (their table points at a closed local port), so the Processing dialog holds rows of
// failed jobs only.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { distBuilt, screenshotsDir, settled, skipOrFail, until } from './harness.mjs';
import { endSession, ffmpeg, installTestModels, ipc, makePictures, moxelBinary, scanFolders, selectCell, startSession, unstartedSession } from './moxel.mjs';

const skip = !distBuilt() ? 'ui/dist is not built' : !moxelBinary ? 'the moxel program is not built' : false;
const SIZES = [
  { width: 1024, height: 700 },
  { width: 1400, height: 700 },
];

describe('a modal window', { skip }, () => {
  let { work, moxel, url, notReady, browser, page } = unstartedSession();
  let pictures;
  let clips;
  let card;

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'moxel-modals-'));
    const home = join(work, 'home');
    mkdirSync(join(home, '.config'), { recursive: true });
    writeFileSync(join(home, '.config', 'user-dirs.dirs'), 'XDG_PICTURES_DIR="$HOME/Pictures"\n');
    pictures = join(home, 'Pictures');
    makePictures(pictures, 3);
    clips = join(work, 'Clips');
    mkdirSync(clips);
    ffmpeg(['-f', 'lavfi', '-i', 'testsrc=size=320x240:rate=30:duration=4', '-c:v', 'libx264', '-pix_fmt', 'yuv420p', join(clips, 'clip.mp4')]);
    card = join(work, 'media', 'Card');
    makePictures(join(card, 'DCIM', '100CANON'), 2, { prefix: 'IMG', first: 5 });
    const data = join(work, 'data');
    mkdirSync(data, { recursive: true });
    writeFileSync(join(data, 'standin-drives.txt'), `${card}\tEOS_DIGITAL\tABCD-1234\n`);
    // The models' table as the test models give it, without the files: fetching them fails at once.
    const env = installTestModels(data);
    rmSync(join(data, 'models'), { recursive: true, force: true });
    ({ moxel, url, notReady, browser } = await startSession(data, {
      env: { ...env, HOME: home, XDG_CONFIG_HOME: join(home, '.config'), MOXEL_STANDINS: 'drives' },
    }));
    mkdirSync(screenshotsDir, { recursive: true });
    if (!url) return;
    page = await browser.context.newPage();
    // The page's event streams, kept where the test can listen beside the page's own handlers.
    await page.addInitScript(() => {
      const Stream = window.EventSource;
      window.moxelStreams = [];
      window.EventSource = class extends Stream {
        constructor(...args) {
          super(...args);
          window.moxelStreams.push(this);
        }
      };
    });
  });

  after(() => endSession({ page, browser, moxel, work }));

  /**
   * A choice of the window's native menu bar, as the window sends it: answers once the page's own
   * event stream has handed it to the page's handler, which hears it first, and the page has drawn.
   */
  async function menuChosen(id) {
    const heard = page.evaluate(
      (want) =>
        new Promise((done) => {
          const stream = window.moxelStreams.at(-1);
          const hear = (event) => {
            if (JSON.parse(event.data).id !== want) return;
            stream.removeEventListener('menu-chosen', hear);
            done();
          };
          stream.addEventListener('menu-chosen', hear);
        }),
      id,
    );
    assert.equal((await ipc(page, 'emit', { event: 'menu-chosen', payload: { id } })).status, 200);
    await heard;
    await settled(page);
  }

  const insideOf = (dialog) => dialog.evaluate((d) => d.contains(document.activeElement));
  const tabLocator = (name) => page.locator('[role="tab"]', { hasText: name });

  /** Browse on the library of the three pictures and the clip; answers its rows, newest first. */
  async function browseTheLibrary() {
    await page.setViewportSize(SIZES[0]);
    await page.goto(url);
    await scanFolders(page, [pictures, clips], 4);
    await page.reload();
    await tabLocator('Browse').click();
    await until(async () => (await page.textContent('[data-testid="count"]').catch(() => '')) === '4 items', 'Browse shows the library', 30_000);
    return (await ipc(page, 'list_photos', { offset: 0, limit: 10, order: 'newest' })).body;
  }

  /**
   * The table's one check: twenty presses of Tab (and five of Shift+Tab) keep focus inside; a tab
   * behind cannot take focus, Enter on it, F1 and the native menu bar's Ask Moxel change nothing; the
   * frame behind is inert.
   */
  async function holdsTheKeyboard(dialog, what, shot) {
    await until(() => insideOf(dialog), `${what}: focus starts inside`, 10_000);
    for (let i = 1; i <= 20; i++) {
      await page.keyboard.press('Tab');
      assert.ok(await insideOf(dialog), `${what}: focus is still inside after ${i} presses of Tab`);
    }
    for (let i = 1; i <= 5; i++) {
      await page.keyboard.press('Shift+Tab');
      assert.ok(await insideOf(dialog), `${what}: focus is still inside after ${i} presses of Shift+Tab`);
    }
    const current = await page.locator('[role="tab"][aria-selected="true"]').textContent();
    const settings = tabLocator('Settings');
    assert.ok(await settings.evaluate((t) => t.closest('[inert]') !== null), `${what}: the tab strip behind is inert`);
    // Focus let go, then offered to the Settings tab: the tab refuses it, so Enter reaches nothing behind.
    await page.evaluate(() => document.activeElement instanceof HTMLElement && document.activeElement.blur());
    await settings.evaluate((t) => t.focus());
    assert.equal(await settings.evaluate((t) => document.activeElement === t), false, `${what}: a tab behind takes no focus`);
    // Something drawn beside the modal meanwhile (a notice) leaves focus on nothing, where the user let
    // it go, rather than putting it on a control that Enter would press.
    await page.evaluate(() => document.body.append(Object.assign(document.createElement('div'), { className: 'drawn-beside' })));
    await settled(page);
    assert.equal(await page.evaluate(() => document.activeElement === document.body), true, `${what}: focus stays on nothing`);
    await page.evaluate(() => document.querySelector('.drawn-beside')?.remove());
    await page.keyboard.press('Enter');
    await page.keyboard.press('F1');
    await settled(page);
    assert.equal(await page.locator('[role="tab"][aria-selected="true"]').textContent(), current, `${what}: Enter changed no tab`);
    assert.equal(await page.locator('button.ask').getAttribute('aria-pressed'), 'false', `${what}: F1 opened no Ask card`);
    // The window's native menu bar, which no inert mark reaches, runs none of its entries either:
    // Help, Ask Moxel (F1) as the window sends it.
    await menuChosen('help.ask');
    assert.equal(await page.locator('button.ask').getAttribute('aria-pressed'), 'false', `${what}: the menu bar's Ask Moxel opened no Ask card`);
    assert.ok(await insideOf(dialog) || (await page.evaluate(() => document.activeElement === document.body)), `${what}: focus stays with the modal`);
    assert.ok(await dialog.isVisible(), `${what}: the modal is still up`);
    await page.keyboard.press('Tab');
    assert.ok(await insideOf(dialog), `${what}: Tab from nowhere comes back inside`);
    for (const size of SIZES) {
      await page.setViewportSize(size);
      await settled(page);
      await page.screenshot({ path: join(screenshotsDir, `${shot}-${size.width}.png`) });
    }
    await page.setViewportSize(SIZES[0]);
  }

  it('keeps the keyboard inside, whichever modal it is, and gives focus back when it closes', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    await page.setViewportSize(SIZES[0]);

    // The first run: an empty library opens its welcome page.
    await page.goto(url);
    const welcome = page.getByRole('dialog', { name: 'Welcome to Moxel' });
    await welcome.waitFor();
    await holdsTheKeyboard(welcome, 'the welcome page', 'modal-first-run');

    // A library with folders: the page starts in Browse.
    await scanFolders(page, [pictures], 3);
    await page.reload();
    await until(async () => (await page.textContent('[data-testid="count"]').catch(() => '')) === '3 items', 'Browse shows the library', 30_000);

    // The adding form.
    await page.keyboard.press('Control+o');
    const adding = page.getByRole('dialog', { name: 'Add folders' });
    await adding.getByText('Folders you could add').waitFor();
    await holdsTheKeyboard(adding, 'the adding form', 'modal-adding');
    await adding.getByRole('button', { name: 'Cancel' }).click();
    await adding.waitFor({ state: 'detached' });
    assert.equal(await tabLocator('Settings').evaluate((t) => t.closest('[inert]')), null, 'the tabs are live again');

    // The Processing dialog, opened from its pill: focus goes back to the pill on Escape.
    const pill = page.getByRole('button', { name: 'Processing' });
    await pill.waitFor({ timeout: 30_000 });
    await pill.focus();
    await page.keyboard.press('Enter');
    const processing = page.getByRole('dialog', { name: 'Processing' });
    await processing.waitFor();
    // Rows of failed jobs only: the switch stays, and each row says it is a problem.
    await until(async () => (await processing.locator('.row.error').count()) > 0, 'a failed model row', 30_000);
    assert.equal(await processing.locator('.row:not(.error)').count(), 0, 'only error rows');
    const pause = processing.getByRole('button', { name: 'Pause', exact: true });
    assert.ok(await pause.isEnabled(), 'Pause is offered while there is a row');
    assert.notEqual(await pause.getAttribute('title'), 'Nothing is running to pause.');
    for (const why of await processing.locator('.row .why').allTextContents()) assert.match(why, /^Problem: /);
    await holdsTheKeyboard(processing, 'the Processing dialog', 'modal-processing');
    // A Retry the back end refuses says why, as every failed action of the window does.
    const refusal = 'Moxel could not start the analysis again.';
    await page.route('**/ipc/analysis_retry', (route) => route.fulfill({ status: 400, contentType: 'application/json', body: JSON.stringify(refusal) }));
    await processing.getByRole('button', { name: 'Retry' }).click();
    const refused = page.getByRole('alert').filter({ hasText: refusal });
    await refused.waitFor();
    assert.ok(await refused.evaluate((n) => n.closest('[inert]') !== null), 'the notices bar is inert while the Processing dialog is up');
    await page.unroute('**/ipc/analysis_retry');
    for (const size of SIZES) {
      await page.setViewportSize(size);
      await settled(page);
      await page.screenshot({ path: join(screenshotsDir, `modal-retry-refused-${size.width}.png`) });
    }
    await page.setViewportSize(SIZES[0]);
    await processing.getByRole('button', { name: 'Retry' }).focus();
    await page.keyboard.press('Escape');
    await processing.waitFor({ state: 'detached' });
    assert.ok(await pill.evaluate((p) => document.activeElement === p), 'focus is back on the Processing pill');

    // The Import source dialog, on the card.
    await tabLocator('Import/Export').click();
    const from = page.getByLabel('Where to import from');
    await until(async () => (await from.locator('option', { hasText: 'EOS_DIGITAL' }).count()) === 1, 'the card is offered');
    // The card's label names its mount already ("Card"): one pair of parentheses says both.
    assert.deepEqual(await from.locator('option').allTextContents(), ['Choose…', 'EOS_DIGITAL (Card, camera card)', 'A folder…', 'A zip file…']);
    await from.selectOption({ index: 1 });
    const source = page.getByRole('dialog', { name: 'Import photos' });
    await source.getByText('Ready').waitFor({ timeout: 30_000 });
    await holdsTheKeyboard(source, 'the Import source dialog', 'modal-import');
    await source.getByRole('button', { name: 'Cancel' }).click();
    await source.waitFor({ state: 'detached' });
    await until(async () => (await ipc(page, 'import_sources')).body.length === 0, 'the card is closed');

    // The Save window of the Edit tool.
    assert.equal((await ipc(page, 'pick_many', { ids: [1] })).status, 200);
    await page.reload();
    await tabLocator('Create').click();
    await page.getByRole('navigation', { name: 'Tools' }).getByRole('button', { name: 'Edit', exact: true }).click();
    await page.locator('.edit-tool .frame img.picture').waitFor();
    const save = page.getByRole('button', { name: 'Save', exact: true }).first();
    await save.click();
    const saving = page.getByRole('dialog', { name: 'Save the edited photo' });
    await saving.waitFor();
    await holdsTheKeyboard(saving, 'the Save window', 'modal-save');
    await saving.getByRole('button', { name: 'Cancel' }).click();
    await saving.waitFor({ state: 'detached' });
  });

  it('leaves the screen behind deaf to its keys: the viewer and a tool change nothing', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    const rows = await browseTheLibrary();
    const at = rows.findIndex((r) => r.path.endsWith('/clip.mp4'));
    assert.ok(at >= 0, 'the clip is listed');
    await page.locator(`button.face[data-position="${at}"]`).dblclick();
    const viewer = page.getByTestId('viewer');
    const video = page.getByTestId('viewer-video');
    await video.waitFor();
    // Paused at a frame it has drawn, where S would save that frame as a new photo.
    await until(() => video.evaluate((v) => v.readyState >= 2), 'the clip has a frame', 20_000);
    await video.evaluate((v) => v.pause());
    const counter = page.getByTestId('viewer-counter');
    const pick = viewer.getByRole('button', { name: /^(Pick|Take off Picked)$/ });
    const state = async () => ({
      counter: await counter.textContent(),
      picked: await pick.getAttribute('aria-pressed'),
      items: (await ipc(page, 'count_photos', {})).body,
      note: await viewer.textContent().then((text) => /Saving the frame|Saved as a new photo|not ready yet/.test(text ?? '')),
    });
    const before = await state();
    // With no modal up the viewer takes its keys: the table below is of keys that do something.
    await page.keyboard.press('ArrowRight');
    await until(async () => (await counter.textContent()) !== before.counter, 'ArrowRight shows the next item');
    await page.keyboard.press('ArrowLeft');
    await until(async () => (await counter.textContent()) === before.counter, 'ArrowLeft shows the clip again');
    await video.waitFor();
    await until(() => video.evaluate((v) => v.readyState >= 2), 'the clip has a frame again', 20_000);
    await video.evaluate((v) => v.pause());

    // The adding form, opened over the viewer by its shortcut.
    await page.keyboard.press('Control+o');
    const adding = page.getByRole('dialog', { name: 'Add folders' });
    await adding.getByText('Folders you could add').waitFor();
    // Drawn over the viewer, which it makes inert, and not hidden under it. An inert element takes
    // no hit, so the probe lifts the viewer's for the moment it asks what lies at the form's middle.
    const onTop = await adding.evaluate((form) => {
      const behind = document.querySelector('[data-testid="viewer"]')?.closest('[inert]');
      behind?.removeAttribute('inert');
      const box = form.getBoundingClientRect();
      const hit = document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2);
      behind?.setAttribute('inert', '');
      return form.contains(hit);
    });
    assert.ok(onTop, 'the adding form is drawn over the viewer');
    assert.ok(await viewer.evaluate((v) => v.closest('[inert]') !== null), 'the viewer behind is inert');
    const keys = [
      { key: 'ArrowRight', does: 'shows the next item' },
      { key: 'ArrowLeft', does: 'shows the item before' },
      { key: 'p', does: 'picks the item' },
      { key: 'Shift+P', does: 'picks the item' },
      { key: 's', does: 'saves the frame' },
      { key: 'Control+z', does: 'undoes the last step' },
    ];
    for (const { key, does } of keys) {
      await page.keyboard.press(key);
      await settled(page);
      assert.deepEqual(await state(), before, `${key} behind the adding form ${does} in the viewer`);
      assert.ok(await adding.isVisible(), `${key}: the adding form is still up`);
    }
    for (const size of SIZES) {
      await page.setViewportSize(size);
      await settled(page);
      await page.screenshot({ path: join(screenshotsDir, `modal-over-viewer-${size.width}.png`) });
    }
    await page.setViewportSize(SIZES[0]);
    // Cancel lets go of the form alone: the viewer under it stays on the same item, and takes its
    // keys again.
    await adding.getByRole('button', { name: 'Cancel' }).click();
    await adding.waitFor({ state: 'detached' });
    await settled(page);
    assert.equal(await viewer.count(), 1, 'Cancel on the adding form left the viewer open');
    assert.deepEqual(await state(), before, 'the viewer shows what it showed before the form');
    for (const size of SIZES) {
      await page.setViewportSize(size);
      await settled(page);
      await page.screenshot({ path: join(screenshotsDir, `modal-cancelled-over-viewer-${size.width}.png`) });
    }
    await page.setViewportSize(SIZES[0]);
    await page.keyboard.press('Escape');
    await viewer.waitFor({ state: 'detached' });

    // The Edit tool on a picked photo: a turn, then its Save window; Ctrl+Z behind the window keeps the turn.
    assert.equal((await ipc(page, 'pick_many', { ids: [rows.find((r) => r.path.endsWith('.jpg')).id] })).status, 200);
    await page.reload();
    await tabLocator('Create').click();
    await page.getByRole('navigation', { name: 'Tools' }).getByRole('button', { name: 'Edit', exact: true }).click();
    await page.locator('.edit-tool .frame img.picture').waitFor();
    const reset = page.getByRole('button', { name: 'Reset', exact: true });
    await page.getByRole('button', { name: 'Turn right', exact: true }).click();
    await until(() => reset.isEnabled(), 'the turn is an edit');
    await page.getByRole('button', { name: 'Save', exact: true }).first().click();
    const saving = page.getByRole('dialog', { name: 'Save the edited photo' });
    await saving.waitFor();
    // On a button of the window, not in its name field, whose Ctrl+Z is the field's own.
    await saving.getByRole('button', { name: 'Cancel' }).focus();
    for (const key of ['Control+z', 'Control+y', 'Control+z']) {
      await page.keyboard.press(key);
      await settled(page);
      assert.ok(await saving.isVisible(), `${key}: the Save window is still up`);
    }
    for (const size of SIZES) {
      await page.setViewportSize(size);
      await settled(page);
      await page.screenshot({ path: join(screenshotsDir, `modal-over-tool-${size.width}.png`) });
    }
    await page.setViewportSize(SIZES[0]);
    await saving.getByRole('button', { name: 'Cancel' }).click();
    await saving.waitFor({ state: 'detached' });
    assert.ok(await reset.isEnabled(), 'Ctrl+Z behind the Save window took no edit back');
    await page.keyboard.press('Control+z');
    await until(async () => !(await reset.isEnabled()), 'Ctrl+Z takes the turn back once the window is closed');
  });

  it('keeps a popover behind a modal out of the modal\'s keys and presses', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    const rows = await browseTheLibrary();
    await selectCell(page, 0, basename(rows[0].path));
    const bar = page.locator('[data-testid="details-actions"] [role="group"]');
    const more = page.getByRole('menu', { name: 'More tools' });
    const adding = page.getByRole('dialog', { name: 'Add folders' });
    const heard = [
      { what: 'a press on the form', act: () => adding.getByText('Folders you could add').click() },
      { what: 'a scroll in the form', act: () => adding.evaluate((form) => form.dispatchEvent(new Event('scroll'))) },
    ];
    // The window's resizing closes the popover by itself, so each size opens it afresh.
    for (const size of SIZES) {
      await page.setViewportSize(size);
      await settled(page);
      await bar.getByRole('button', { name: 'More ▾' }).click();
      await more.waitFor();
      // The adding form over it: Escape, a press and a scroll in the form are the form's.
      await page.keyboard.press('Control+o');
      await adding.getByText('Folders you could add').waitFor();
      assert.ok(await more.evaluate((m) => m.closest('[inert]') !== null), 'the popover behind is inert');
      for (const { what, act } of heard) {
        await act();
        await settled(page);
        assert.equal(await more.count(), 1, `${what} on the adding form left the popover behind it open`);
        assert.ok(await adding.isVisible(), `${what}: the adding form is still up`);
      }
      await page.screenshot({ path: join(screenshotsDir, `modal-over-popover-${size.width}.png`) });
      // Escape is the form's own: it closes the form, as Cancel does, and the popover behind stays
      // open; once the form is gone the popover is live again and takes its Escape.
      await page.keyboard.press('Escape');
      await adding.waitFor({ state: 'detached' });
      assert.equal(await more.count(), 1, 'the form\'s Escape left the popover open');
      await page.keyboard.press('Escape');
      await more.waitFor({ state: 'detached' });
    }
    await page.setViewportSize(SIZES[0]);
  });
});
