// The Ask assistant on the real back end: `moxel --headless` with the test models on a library of
// real photos, a local stand-in for the question service and the places stand-in for the map.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { cannotRun, distBuilt, screenshotsDir, settled, skipOrFail, until } from './harness.mjs';
import { installTestModels, ipc as ipcOf, makePictures, moxelBinary, setExif, startMoxel, startSession, stopMoxel } from './moxel.mjs';
import { startAskService } from './servers/ask-service.mjs';
import { startGeoServices } from './servers/geo-services.mjs';

const skip = cannotRun(!distBuilt() ? 'ui/dist is not built' : !moxelBinary ? 'the moxel program is not built' : false);

const ROME = [41.9, 12.49];
const AMSTERDAM = [52.37, 4.9];

function sqlite(db, statements) {
  const done = spawnSync('sqlite3', ['-cmd', '.timeout 10000', db, ...statements], { encoding: 'utf8' });
  if (done.status !== 0) throw new Error(`sqlite3 failed: ${done.stderr}`);
}

describe('the Ask assistant', { skip }, () => {
  let work;
  let geo;
  let service;
  let moxel;
  let url = null;
  let notReady = '';
  let browser;
  let page;
  const ipc = (name, args = {}) => ipcOf(page, name, args);
  const card = () => page.getByRole('dialog', { name: 'Ask Moxel' });

  async function ask(text) {
    const box = card().getByPlaceholder('Ask a question');
    await box.fill(text);
    await box.press('Enter');
  }

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'moxel-ask-'));
    const pictures = join(work, 'Pictures');
    // Six photos in Rome in July 2025, two at home in Amsterdam, hours apart so they form no burst.
    makePictures(pictures, 8, { prefix: 'shot' }).forEach((path, i) => {
      const [lat, lon] = i < 6 ? ROME : AMSTERDAM;
      setExif(path, {
        DateTimeOriginal: `2025:07:${String(10 + i).padStart(2, '0')} 1${i % 10}:00:00`,
        GPSLatitude: lat, GPSLatitudeRef: 'N', GPSLongitude: lon, GPSLongitudeRef: 'E',
      });
    });
    geo = await startGeoServices({ tilePng: Buffer.alloc(0) });
    service = await startAskService();

    const data = join(work, 'data');
    const first = startMoxel(data);
    await first.ready;
    await stopMoxel(first);
    // The map services point at the stand-in; faces are off so the people made below stay as made.
    sqlite(join(data, 'moxel.db'), [
      `INSERT OR REPLACE INTO settings(key, value) VALUES ('geo.geocoder', '${geo.geocoder}'), ('geo.tile_server', '${geo.tiles}'), ('geo.encyclopedia', '${geo.encyclopedia}'), ('analysis.faces', '0');`,
    ]);
    // The password store's stand-in keeps the mail account's password that the Email tool's test stores.
    ({ moxel, url, notReady, browser } = await startSession(data, {
      env: { ...installTestModels(data), MOXEL_ASK_URL: `  ${service.url.replace('127.0.0.1', 'localhost')} `, MOXEL_STANDINS: 'secrets' },
    }));
    page = await browser.context.newPage();
    if (!url) return;
    await page.goto(url);
    const scanned = await ipc('scan_folders', { paths: [pictures] });
    assert.equal(scanned.status, 200, JSON.stringify(scanned.body));
    await until(async () => (await ipc('count_photos', {})).body === 8, 'the scan stored the photos', 60_000);
    await until(async () => {
      const s = (await ipc('analysis_status')).body;
      return s && s.models === 'ready' && s.total > 0 && s.done >= s.total;
    }, 'the pictures analysed', 90_000);
    // Two people called Anna: Anna Berg is in the Rome photos, Anna Lee in one at home.
    sqlite(join(data, 'moxel.db'), [
      "INSERT INTO people(id, name, centroid, n, confirmed) VALUES (901, 'Anna Berg', x'', 0, 1), (902, 'Anna Lee', x'', 0, 1);",
      "INSERT INTO faces(photo_id, x, y, w, h, score, embedding, person_id) SELECT id, 0, 0, 1, 1, 1, x'', 901 FROM photos WHERE gps_lat < 45;",
      "INSERT INTO faces(photo_id, x, y, w, h, score, embedding, person_id) SELECT id, 0, 0, 1, 1, 1, x'', 902 FROM photos WHERE gps_lat > 45 LIMIT 1;",
    ]);
    await page.goto(url);
    // Built a moment after the window starts, before anyone opens it, and out of reach while closed.
    await page.locator('.ask-card').waitFor({ state: 'attached' });
    assert.equal(await page.locator('.ask-card').getAttribute('aria-hidden'), 'true');
    assert.equal(await page.locator('.ask-card').evaluate((e) => e.inert), true);
    await page.locator('button.ask').click();
    await card().getByText('Ask how to do something in Moxel, or say what you want changed.').waitFor();
  });

  after(async () => {
    await page?.close();
    await browser?.close();
    await stopMoxel(moxel);
    await geo?.close();
    await service?.close();
    if (work) rmSync(work, { recursive: true, force: true });
  });

  it('answers a how-to question, sending the question with its context and headers', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    service.answer({ body: { reply: 'To email a video: 1. Pick the video in **Browse** 2. Open **Send**, **Email**', goTo: 'send-email' } });
    await ask('How do I email a video?');
    await card().getByRole('button', { name: 'Open Email in Send' }).waitFor();
    assert.equal(await card().locator('.message.assistant ol li').count(), 2);
    const [sent] = service.questions();
    assert.equal(sent.headers['content-type'], 'application/json');
    assert.match(sent.headers['x-install-id'], /^[0-9a-f-]{36}$/);
    assert.equal(sent.headers['x-dev-key'], undefined);
    const body = JSON.parse(sent.body);
    assert.deepEqual(body.messages, [{ role: 'user', content: 'How do I email a video?' }]);
    assert.equal(body.context.find, true);
    assert.equal(body.context.tab, 'browse');
    assert.equal(body.context.settings.length, 9);
    assert.deepEqual(body.context.people, ['Anna Berg', 'Anna Lee']);
    await page.screenshot({ path: join(screenshotsDir, 'ask-how-to.png') });
  });

  it('applies a proposed setting change only on Apply', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    service.answer({ body: { reply: 'I can count two weeks as recent.', proposal: [{ setting: 'recent_days', value: 14 }] } });
    await ask('Make recent two weeks');
    await card().getByText('Days counted as recent: 30 days → 14 days').waitFor();
    assert.notEqual(await page.evaluate(() => localStorage.getItem('recentDays')), '14');
    await card().getByRole('button', { name: 'Apply' }).click();
    await card().getByText('Applied.').waitFor();
    assert.equal(await page.evaluate(() => localStorage.getItem('recentDays')), '14');
    // The next question tells the service what became of the change.
    service.answer({ body: { reply: 'Done.' } });
    await ask('Thanks');
    await until(() => service.questions().length === 3, 'the third question sent');
    const messages = JSON.parse(service.questions()[2].body).messages;
    assert.match(messages.at(-2).content, /\[Applied: Days counted as recent 30 days → 14 days\.\]$/);
  });

  it('works an open proposal out again when the setting changes elsewhere, and sits where it should at its size', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    // The last test applied 14 days.
    service.answer({ body: { reply: 'A week, then.', proposal: [{ setting: 'recent_days', value: 7 }] } });
    await ask('Make recent one week');
    const proposal = card().locator('.card.changes').last();
    await proposal.getByText('Days counted as recent: 14 days → 7 days').waitFor();
    await proposal.getByRole('button', { name: 'Apply' }).waitFor();
    // The same value set on the Settings page, with the card open beside it.
    await page.getByRole('tab', { name: 'Settings' }).click();
    await page.getByRole('navigation', { name: 'Settings pages' }).getByRole('button', { name: 'Browsing' }).click();
    const days = page.getByLabel('Days counted as recent:');
    await days.fill('7');
    await days.press('Tab');
    await proposal.getByText('Already set.').waitFor();
    assert.equal(await proposal.getByRole('button', { name: 'Apply' }).count(), 0);
    // Closed and opened again, it still offers nothing.
    await page.locator('button.ask').click();
    await until(async () => (await page.locator('.ask-card').getAttribute('aria-hidden')) === 'true', 'the card closed');
    await page.locator('button.ask').click();
    await until(async () => (await page.locator('.ask-card').getAttribute('aria-hidden')) === 'false', 'the card opened');
    await proposal.getByText('Already set.').waitFor();
    assert.equal(await proposal.getByRole('button', { name: 'Apply' }).count(), 0);

    // Docked: 380 × 540 as measured, 12 px under the Ask button, its right edge 6 px right of the button's.
    for (const [width, height] of [[1024, 700], [1400, 700]]) {
      await page.setViewportSize({ width, height });
      await settled(page);
      const box = await page.locator('.ask-card').boundingBox();
      const button = await page.locator('button.ask').boundingBox();
      assert.deepEqual(
        { w: box.width, h: box.height, right: box.x + box.width - (button.x + button.width), below: box.y - (button.y + button.height) },
        { w: 380, h: 540, right: 6, below: 12 },
        `at ${width} × ${height}`,
      );
      await page.screenshot({ path: join(screenshotsDir, `ask-already-set-${width}.png`) });
    }
  });

  it('finds photos of a person in a place with the user’s choices and shows them in Browse', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    // The stream is open (and so subscribed) before the question is asked.
    await page.evaluate(
      () =>
        new Promise((resolve) => {
          window.__progress = [];
          const source = new EventSource('/events');
          source.addEventListener('find-progress', (e) => window.__progress.push(JSON.parse(e.data)));
          source.addEventListener('open', () => resolve(), { once: true });
        }),
    );
    service.answer({ body: { reply: 'Let me look.', find: { who: ['Anna'], where: ['Rome'], contents: 'a colourful pattern' } } });
    await ask('Find the pattern photos of Anna in Rome');
    const find = card().locator('.card.find').last();
    await find.getByText('Which Anna?').waitFor();
    await find.getByRole('button', { name: /Anna Berg/ }).click();
    await find.getByText('Which Rome?').waitFor();
    // The Rome with none of the photos cannot be chosen.
    assert.equal(await find.getByRole('button', { name: /Georgia/ }).isDisabled(), true);
    await find.getByRole('button', { name: /Rome, Lazio, Italy/ }).click();
    await until(async () => (await find.getAttribute('data-status')) === 'done', 'the find run done', 60_000);
    const line = await find.locator('.line').textContent();
    assert.match(line, /of 6 pictures|None of the 6 pictures/);
    const progress = await page.evaluate(() => window.__progress);
    assert.deepEqual(progress.at(-1), { done: 6, total: 6 });
    assert.deepEqual(progress[0], { done: 0, total: 6 });
    if (/None of/.test(line)) await find.getByRole('button', { name: 'Show more' }).click();
    const chip = page.getByText('Found: Anna Berg · Rome, Lazio · a colourful pattern');
    await chip.waitFor();
    const listed = (await ipc('count_photos', { search: true })).body;
    assert.ok(listed > 0 && listed <= 6, `listed ${listed}`);
    await page.screenshot({ path: join(screenshotsDir, 'ask-find-card.png') });
  });

  it('passes a note on to the developer only when the user says Yes', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    service.answer({ body: { reply: '', feedback: [{ category: 'feature_request', summary: 'Dark mode for the viewer' }] } });
    await ask('I wish there were a dark mode');
    await card().getByText('Pass this on to the developer?').waitFor();
    await card().getByText('Feature request: Dark mode for the viewer').waitFor();
    assert.equal(service.requests.filter((r) => r.path === '/v1/feedback').length, 0);
    await card().getByPlaceholder('Add more detail (optional)').fill('At night');
    await card().getByRole('button', { name: 'Yes' }).click();
    await card().getByText('Sent. Thank you.').waitFor();
    const [note] = service.requests.filter((r) => r.path === '/v1/feedback');
    assert.deepEqual(JSON.parse(note.body), {
      category: 'feature_request',
      summary: 'Dark mode for the viewer\n\nMore from the user: At night',
      platform: 'linux',
    });
  });

  it('answers from the built-in help when the service is down or the day is used up', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    service.answer({ limit: new Date(Date.now() + 3 * 86_400_000).toISOString() });
    await ask('How do I print photos?');
    await card().getByText(/You have used all of today's questions\. You can ask again \w+day at/).waitFor();
    await card().getByRole('button', { name: 'Open Print in Send' }).waitFor();

    await service.close();
    service = null;
    await ask('How do I crop a photo?');
    await card().getByText("Can't reach Ask Moxel right now. Moxel's built-in help answers below.").waitFor();
    await card().getByRole('button', { name: 'Open Edit in Create' }).waitFor();
    assert.ok((await card().getByText("From Moxel's built-in help").count()) >= 2);
    await page.screenshot({ path: join(screenshotsDir, 'ask-built-in-help.png') });
  });

  it('names the Email tool’s own buttons in its built-in help for e-mailing', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    // The service is gone (the last test closed it): the built-in help answers.
    await ask('How do I email photos?');
    const answer = card().locator('.message.assistant.local').last();
    await answer.getByRole('button', { name: 'Open Email in Send' }).waitFor();
    // The bold words right after "press": the buttons the answer tells the user to press.
    const pressed = await answer.locator('strong').evaluateAll((bold) =>
      bold
        .filter((b) => {
          const before = document.createRange();
          before.setStart(b.parentNode, 0);
          before.setEndBefore(b);
          return /press $/i.test(before.toString());
        })
        .map((b) => b.textContent),
    );
    assert.deepEqual(pressed, ['Email', 'Send now']);
    // The Email tool with an account set up shows both buttons by those names.
    const saved = await ipc('save_mail_account', {
      account: { email: 'ann@mail.example', provider: 'other', security: 'ssl', host: '127.0.0.1', port: 1, limit_mb: 20, display_name: null },
      password: 'secret',
    });
    assert.equal(saved.status, 200, JSON.stringify(saved.body));
    assert.equal((await ipc('pick_many', { ids: [1] })).status, 200);
    await answer.getByRole('button', { name: 'Open Email in Send' }).click();
    const tool = page.getByTestId('email-tool');
    for (const name of pressed) await tool.getByRole('button', { name, exact: true }).waitFor();
    for (const [width, height] of [[1024, 700], [1400, 700]]) {
      await page.setViewportSize({ width, height });
      await settled(page);
      await page.screenshot({ path: join(screenshotsDir, `ask-email-help-${width}.png`) });
    }
  });

  it('is turned off on its Settings page, and then sends nothing', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    await card().getByRole('button', { name: 'What is sent' }).click();
    const settings = page.getByRole('region', { name: 'Ask Moxel' });
    await settings.getByText('Never sent').waitFor();
    await settings.getByLabel('Let me ask Moxel questions and have it change settings').uncheck();
    assert.equal(await settings.getByLabel(/Tell Ask Moxel the first names/).isDisabled(), true);
    await card().getByText('Ask Moxel is turned off, so no questions are sent.').waitFor();
    assert.equal(await page.evaluate(() => localStorage.getItem('askOn')), 'false');
    await page.screenshot({ path: join(screenshotsDir, 'ask-turned-off.png') });
  });
});
