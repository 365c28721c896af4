// Where the outcome of an action shows, and the words and states of a few screens, on the real
// back end at 1024 × 700: `moxel --headless` with the test models, a local SMTP server (STARTTLS
// on a self-signed certificate) for the mail account, recording stand-ins for the mail program,
// the file manager and the folder chooser, and a library of three photos and a damaged file.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, utimesSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { cannotRun, distBuilt, screenshotsDir, settled, skipOrFail, until } from './harness.mjs';
import { endSession, installTestModels, ipc, makePictures, moxelBinary, scanFolders, standinCalls, startSession, startSmtp, unstartedSession } from './moxel.mjs';

const haveSmtp = spawnSync('/usr/bin/python3', ['-c', 'import aiosmtpd']).status === 0;
const skip = cannotRun(
  !distBuilt() ? 'ui/dist is not built' : !moxelBinary ? 'the moxel program is not built' : !haveSmtp ? 'python3-aiosmtpd is not installed' : false,
);

const SIZE = { width: 1024, height: 700 };

/** Whether the whole element is inside the window and inside every box around it that clips. */
const wholeInView = (locator) =>
  locator.evaluate((el) => {
    const r = el.getBoundingClientRect();
    if (r.height === 0 || r.top < 0 || r.bottom > window.innerHeight || r.left < 0 || r.right > window.innerWidth) return false;
    for (let p = el.parentElement; p; p = p.parentElement) {
      if (!/(auto|scroll|hidden|clip)/.test(getComputedStyle(p).overflowY)) continue;
      const b = p.getBoundingClientRect();
      if (r.top < b.top - 1 || r.bottom > b.bottom + 1) return false;
    }
    return true;
  });

describe('outcomes in view, drafts kept, and the words of a few screens', { skip }, () => {
  let { work, moxel, url, notReady, browser, page } = unstartedSession();
  let smtp;
  const data = () => join(work, 'data');
  const pictures = () => join(work, 'Pictures');

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'moxel-outcomes-'));
    makePictures(pictures(), 3, { size: '640x480' });
    writeFileSync(join(pictures(), 'damaged.jpg'), Buffer.concat([Buffer.from([0xff, 0xd8, 0xff, 0xe0]), Buffer.alloc(600, 7)]));
    // The damaged file is the oldest, so no tool starts on it: the Edit tool opens the newest photo.
    ['damaged.jpg', 'pic-00.jpg', 'pic-01.jpg', 'pic-02.jpg'].forEach((name, i) => utimesSync(join(pictures(), name), 1_700_000_000 + i * 60, 1_700_000_000 + i * 60));
    smtp = startSmtp(join(work, 'smtp'));
    const smtpPort = await smtp.port;
    mkdirSync(join(work, 'run'), { recursive: true, mode: 0o700 });
    mkdirSync(data(), { recursive: true });
    ({ moxel, url, notReady, browser } = await startSession(data(), {
      env: {
        ...installTestModels(data()),
        MOXEL_STANDINS: 'secrets,mail,files,clipboard,chooser',
        // No mail program takes a message: the files are shown in the file manager instead.
        MOXEL_STANDIN_MAIL_ROUTES: 'none',
        MOXEL_MAIL_CA_FILE: join(work, 'smtp', 'cert.pem'),
        XDG_RUNTIME_DIR: join(work, 'run'),
      },
    }));
    mkdirSync(screenshotsDir, { recursive: true });
    if (!url) return;
    page = await browser.context.newPage();
    await page.setViewportSize(SIZE);
    await page.goto(url);
    await scanFolders(page, [pictures()], 4);
    const account = { email: 'ann@mail.example', provider: 'other', security: 'starttls', host: '127.0.0.1', port: smtpPort, limit_mb: 20, display_name: 'Ann' };
    const saved = await ipc(page, 'save_mail_account', { account, password: 'secret' });
    assert.equal(saved.status, 200, JSON.stringify(saved.body));
    const picked = await ipc(page, 'pick_many', { ids: [1, 2, 3, 4] });
    assert.equal(picked.status, 200, JSON.stringify(picked.body));
  });

  after(async () => {
    smtp?.child.kill();
    await endSession({ page, browser, moxel, work });
  });

  async function openTool(tab, tool) {
    await page.getByRole('tab', { name: tab }).click();
    await page.getByRole('navigation', { name: 'Tools' }).getByRole('button', { name: tool, exact: true }).click();
  }

  it('shows the outcome of each action where the user is looking', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    await page.reload();
    await openTool('Send', 'Email');
    const form = page.getByTestId('email-tool');
    await form.getByRole('heading', { name: /^Sending / }).waitFor();
    await form.getByLabel('Message (optional)').fill('Hello from the trip.');
    const rows = [
      {
        action: 'Send now, through the mail account',
        fill: 'cy@c.co',
        press: () => form.getByRole('button', { name: 'Send now' }).click(),
        outcome: form.getByRole('status').filter({ hasText: 'Sent to cy@c.co.' }),
      },
      {
        action: 'Email, when no email program takes the message',
        fill: 'cy@c.co',
        press: () => form.getByRole('button', { name: 'Email', exact: true }).click(),
        outcome: form.getByRole('status').filter({ hasText: /^No email program took the message/ }),
      },
      {
        action: 'Send now, with an address that is not one',
        fill: 'cy@c.co, nodot@x',
        press: () => form.getByRole('button', { name: 'Send now' }).click(),
        outcome: form.getByText('\u201cnodot@x\u201d is not an email address.'),
      },
    ];
    const outOfView = [];
    for (const row of rows) {
      await form.getByLabel('To (optional)').fill(row.fill);
      // The user presses the button where it is: the pane is scrolled to it, as a click would.
      await row.press();
      await row.outcome.waitFor();
      await settled(page);
      if (!(await wholeInView(row.outcome))) outOfView.push(row.action);
      await page.screenshot({ path: join(screenshotsDir, `outcome-${rows.indexOf(row) + 1}.png`) });
    }
    assert.deepEqual(outOfView, [], 'each outcome is in view after its action');
  });

  it('keeps the To and Message typed in the Email form over a visit to another tab', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    await page.reload();
    await openTool('Send', 'Email');
    const form = page.getByTestId('email-tool');
    await form.getByRole('heading', { name: /^Sending / }).waitFor();
    await form.getByLabel('Subject').fill('Our walk');
    await form.getByLabel('To (optional)').fill('dee@d.co');
    await form.getByLabel('Message (optional)').fill('The pictures from Sunday.');
    await page.getByRole('tab', { name: 'Browse' }).click();
    await page.getByTestId('count').waitFor();
    await page.getByRole('tab', { name: 'Send' }).click();
    await form.getByRole('heading', { name: /^Sending / }).waitFor();
    const fields = {};
    for (const label of ['Subject', 'To (optional)', 'Message (optional)']) fields[label] = await form.getByLabel(label).inputValue();
    assert.deepEqual(fields, { Subject: 'Our walk', 'To (optional)': 'dee@d.co', 'Message (optional)': 'The pictures from Sunday.' });
    await page.screenshot({ path: join(screenshotsDir, 'outcome-draft-kept.png') });
  });

  it('says what the Processing dialog, the search, the import chooser and the Edit tool are about', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    await page.reload();
    const found = {};
    const expected = {};

    const pill = page.getByTestId('processing-pill');
    await until(async () => (await ipc(page, 'activity_snapshot')).body.tasks.length === 0, 'nothing runs', 60_000);
    await until(async () => (await pill.count()) === 0, 'the pill is gone');
    await page.getByRole('menuitem', { name: 'View' }).click();
    await page.getByRole('menu', { name: 'View' }).getByRole('menuitem', { name: 'Show Processing' }).click();
    const dialog = page.getByRole('dialog', { name: 'Processing' });
    await dialog.getByTestId('processing-headline').waitFor();
    await settled(page);
    await page.screenshot({ path: join(screenshotsDir, 'outcome-processing-idle.png') });
    found['the idle Processing dialog'] = {
      headline: await dialog.getByTestId('processing-headline').textContent(),
      'empty picture boxes': await dialog.getByRole('group', { name: 'Latest pictures' }).count(),
    };
    expected['the idle Processing dialog'] = { headline: found['the idle Processing dialog'].headline, 'empty picture boxes': 0 };
    assert.match(found['the idle Processing dialog'].headline, /^(Nothing is running|Everything is done)\.$/);
    await page.keyboard.press('Escape');

    // A search the user typed for a word that is one of their tags.
    assert.equal((await ipc(page, 'tag_photos', { ids: [1], tag: 'Holiday' })).status, 200);
    await page.reload();
    await until(async () => (await ipc(page, 'search_photos', { text: 'x' })).status === 200, 'the search model is ready', 60_000);
    assert.equal((await ipc(page, 'search_photos', { text: '' })).status, 200);
    await page.reload();
    const box = page.getByRole('searchbox', { name: 'Search photos by what they show' });
    await box.fill('Holiday');
    await box.press('Enter');
    const chip = page.locator('.top').getByText('Found: Holiday');
    await chip.waitFor();
    found['the typed search’s chip'] = await page.locator('[title]').filter({ hasText: /^Found: Holiday/ }).first().getAttribute('title');
    expected['the typed search’s chip'] = 'What the search for “Holiday” found in the pictures';
    // Whatever the test model finds, the library holds no video: the grid is empty.
    const mediaTypes = page.locator('button[data-section="library"]');
    if ((await mediaTypes.getAttribute('aria-expanded')) !== 'true') await mediaTypes.click();
    await page.getByTitle('Show only videos, not photos').click();
    await until(async () => /^0 /.test(await page.getByTestId('count').textContent()), 'an empty grid');
    const hint = page.getByTestId('search-hint');
    await hint.waitFor({ timeout: 10_000 }).catch(() => {});
    found['the empty grid after the search'] = {
      line: await page.locator('p.empty').textContent(),
      hint: (await hint.count()) ? (await hint.textContent()).replace(/\s+/g, ' ').trim() : null,
    };
    expected['the empty grid after the search'] = {
      line: 'Nothing here matches “Holiday”.',
      hint: 'The search looks at what the pictures show, not at tags, names or places. Show the photos tagged “Holiday”',
    };
    await settled(page);
    await page.screenshot({ path: join(screenshotsDir, 'outcome-search-hint.png') });
    if (await hint.count()) {
      await hint.getByRole('button', { name: 'Show the photos tagged “Holiday”' }).click();
      await page.locator('.top').getByText('Tagged “Holiday”').waitFor();
    }
    await page.getByRole('button', { name: 'Show photos and videos' }).click();
    await ipc(page, 'set_user_tag_filter', { filter: null });
    await ipc(page, 'search_photos', { text: '' });

    // The import folder chooser is asked with a title.
    writeFileSync(join(data(), 'standin-chooser.txt'), '\n');
    await page.reload();
    await openTool('Import/Export', 'Import');
    await page.getByLabel('Where to import from').selectOption({ label: 'A folder…' });
    await until(() => standinCalls(data()).some((c) => c.facility === 'chooser'), 'the folder chooser was asked');
    found['the import folder chooser’s title'] = standinCalls(data()).find((c) => c.facility === 'chooser').arguments[0];
    expected['the import folder chooser’s title'] = 'Choose the folder to import photos and videos from';

    // Create › Edit: the damaged photo's tile shows the mark, and every tile is named.
    await openTool('Create', 'Edit');
    const tiles = page.locator('.edit-tool .tiles button.tile');
    await until(async () => (await tiles.count()) === 4, 'the four photos are listed');
    await until(async () => (await page.locator('.edit-tool .tiles [data-testid="damaged-mark"]').count()) === 1, 'the damaged photo is marked', 20_000).catch(() => {});
    found['Create › Edit'] = {
      'damaged marks': await page.locator('.edit-tool .tiles [data-testid="damaged-mark"]').count(),
      'broken pictures': await page.locator('.edit-tool .tiles img').evaluateAll((imgs) => imgs.filter((i) => i.complete && i.naturalWidth === 0 && getComputedStyle(i).visibility !== 'hidden').length),
      names: (await page.locator('.edit-tool .tiles').getByRole('button').evaluateAll((bs) => bs.map((b) => b.getAttribute('aria-label') ?? b.textContent.trim()))).sort(),
    };
    expected['Create › Edit'] = { 'damaged marks': 1, 'broken pictures': 0, names: ['damaged.jpg', 'pic-00.jpg', 'pic-01.jpg', 'pic-02.jpg'] };
    await settled(page);
    await page.screenshot({ path: join(screenshotsDir, 'outcome-edit-list.png') });

    // The viewer's filmstrip, from Browse: each thumbnail is named by its file.
    await page.getByRole('tab', { name: 'Browse' }).click();
    await page.locator('button.face').first().dblclick();
    const strip = page.getByTestId('filmstrip');
    await strip.waitFor();
    found['the viewer’s filmstrip'] = (await strip.getByRole('button').evaluateAll((bs) => bs.map((b) => b.getAttribute('aria-label') ?? ''))).sort();
    expected['the viewer’s filmstrip'] = ['damaged.jpg', 'pic-00.jpg', 'pic-01.jpg', 'pic-02.jpg'];
    await page.screenshot({ path: join(screenshotsDir, 'outcome-filmstrip.png') });
    await page.keyboard.press('Escape');

    // Paused work keeps the pill in the tab strip while the dialog it opens is showing: a new
    // photo waits for the analysis, which is paused.
    assert.equal((await ipc(page, 'analysis_set_paused', { paused: true })).status, 200);
    makePictures(join(work, 'More'), 1, { prefix: 'more', first: 20 });
    assert.equal((await ipc(page, 'scan_folders', { paths: [join(work, 'More')] })).status, 200);
    // The scan of the new folder has ended and only the paused work is left, so the pill stays.
    await until(async () => {
      const { tasks } = (await ipc(page, 'activity_snapshot')).body;
      return tasks.length > 0 && tasks.every((task) => task.state === 'paused');
    }, 'only paused work is left', 30_000);
    await until(async () => (await pill.count()) === 1 && (await pill.getAttribute('data-state')) === 'paused', 'the pill shows the paused work', 30_000);
    await pill.click();
    await page.getByTestId('processing-dialog').waitFor();
    found['the pill’s tooltip while its dialog shows'] = await pill.getAttribute('title');
    expected['the pill’s tooltip while its dialog shows'] = null;
    await page.screenshot({ path: join(screenshotsDir, 'outcome-processing-paused.png') });
    await page.keyboard.press('Escape');
    found['the pill’s tooltip after'] = await pill.getAttribute('title');
    expected['the pill’s tooltip after'] = 'Moxel is working in the background. Click to see what it is doing and how long it will take.';
    assert.equal((await ipc(page, 'analysis_set_paused', { paused: false })).status, 200);

    assert.deepEqual(found, expected);
  });
});
