// E-mail on the real back end: `moxel --headless` with a local SMTP server (STARTTLS on a
// self-signed certificate, AUTH) that stores what it receives. The account is set up on the Email
// page of Settings, three real photos are sent from the Email form, and the message is read back
// from the server, its attachments byte for byte; the mail-program way goes to the recording
// stand-in of the mail client.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { cannotRun, distBuilt, screenshotsDir, skipOrFail, until } from './harness.mjs';
import { ipc, makePictures, moxelBinary, setExif, standinCalls, startSession, startSmtp, stopMoxel } from './moxel.mjs';

const haveSmtp = spawnSync('/usr/bin/python3', ['-c', 'import aiosmtpd']).status === 0;
const skip = cannotRun(!distBuilt()
    ? 'ui/dist is not built'
    : !moxelBinary
      ? 'the moxel program is not built'
      : !haveSmtp
        ? 'python3-aiosmtpd is not installed'
        : false);

// The parts of a multipart message: their headers and their bodies, base64 decoded.
function attachments(eml) {
  const boundary = /boundary="([^"]+)"/.exec(eml)[1];
  const found = [];
  for (const part of eml.split(`--${boundary}`)) {
    const name = /filename="([^"]+)"/.exec(part);
    if (!name) continue;
    const body = part.slice(part.indexOf('\r\n\r\n') + 4).replace(/\s+/g, '');
    found.push({ name: name[1], headers: part.slice(0, part.indexOf('\r\n\r\n')), bytes: Buffer.from(body, 'base64') });
  }
  return found;
}

describe('email', { skip }, () => {
  let work;
  let smtp;
  let smtpPort;
  let moxel;
  let url = null;
  let notReady = '';
  let browser;
  let page;
  let photos;
  const mailDir = () => join(work, 'smtp');

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'moxel-email-'));
    photos = makePictures(join(work, 'Pictures'), 3, { size: '640x480' });
    photos.forEach((path, i) => setExif(path, { DateTimeOriginal: `2024:03:0${3 + i * 3} 10:00:00` }));
    smtp = startSmtp(mailDir());
    smtpPort = await smtp.port;
    mkdirSync(join(work, 'run'), { recursive: true, mode: 0o700 });
    ({ moxel, url, notReady, browser } = await startSession(join(work, 'data'), {
      env: {
        MOXEL_STANDINS: 'secrets,mail,files,clipboard',
        MOXEL_MAIL_CA_FILE: join(mailDir(), 'cert.pem'),
        XDG_RUNTIME_DIR: join(work, 'run'),
      },
    }));
    mkdirSync(screenshotsDir, { recursive: true });
    if (!url) return;
    page = await browser.context.newPage();
    // Tall enough for the whole Email settings page and form, so the screenshots show all of them.
    await page.setViewportSize({ width: 1200, height: 1300 });
    await page.goto(url);
    const scanned = await ipc(page, 'scan_folders', { paths: [join(work, 'Pictures')] });
    assert.equal(scanned.status, 200, JSON.stringify(scanned.body));
    await until(async () => (await ipc(page, 'count_photos')).body === 3, 'the scan stored its three photos', 30_000);
    const picked = await ipc(page, 'pick_many', { ids: [1, 2, 3] });
    assert.equal(picked.status, 200, JSON.stringify(picked.body));
  });

  after(async () => {
    await page?.close();
    await browser?.close();
    await stopMoxel(moxel);
    smtp?.child.kill();
    if (work) rmSync(work, { recursive: true, force: true });
  });

  it('sets up the account on the Email page and sends a test email', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    // The stored account is held back: what is typed before it arrives must not be lost to it.
    const held = [];
    await page.route('**/ipc/get_mail_account', (route) => held.push(route));
    await page.getByRole('tab', { name: 'Settings' }).click();
    await page.getByRole('navigation', { name: 'Settings pages' }).getByRole('button', { name: 'Email' }).click();
    const settings = page.getByTestId('email-settings');
    await settings.waitFor();
    await until(() => held.length > 0, 'the page asked for the stored account');
    for (const field of ['Provider', 'Your name', 'Port']) assert.equal(await settings.getByLabel(field).isDisabled(), true, field);
    assert.equal(await settings.getByRole('button', { name: 'Save account' }).isDisabled(), true);
    await page.unroute('**/ipc/get_mail_account');
    for (const route of held) await route.fallback();
    await settings.getByLabel('Provider').selectOption('other');
    await settings.getByLabel('Your name').fill('Ann');
    await settings.getByLabel('Email address').first().fill('Ann@Mail.example');
    await settings.getByLabel('Password').fill('secret');
    await settings.getByLabel('Outgoing (SMTP) server').fill('127.0.0.1');
    await settings.getByLabel('Port').fill(String(smtpPort));
    await settings.getByRole('button', { name: 'Save account' }).click();
    await settings.getByRole('status').filter({ hasText: 'Your email account is saved.' }).waitFor();
    await settings.getByRole('button', { name: 'Send a test email' }).click();
    await settings.getByRole('status').filter({ hasText: 'A test email went to' }).waitFor();
    assert.ok(existsSync(join(mailDir(), '1.eml')));
    assert.match(readFileSync(join(mailDir(), '1.eml'), 'latin1'), /Subject: Moxel test email\r\n/);

    await settings.getByLabel('Nickname').fill('Ben');
    await settings.getByLabel('Email address').last().fill('ben@b.co');
    await settings.getByRole('button', { name: 'Add contact' }).click();
    await settings.getByText('Ben <ben@b.co>').waitFor();
    await page.screenshot({ path: join(screenshotsDir, 'email-settings.png'), fullPage: true });
    // The password went to the secret store, never into the library or the stand-ins' log.
    const log = readFileSync(join(work, 'data', 'standin-calls.jsonl'), 'utf8');
    assert.ok(!log.includes('secret"') && log.includes('"ann@mail.example"'));
  });

  it('sends the picked photos from the Email form and the server gets them whole', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    await page.reload();
    await page.getByRole('tab', { name: 'Send' }).click();
    await page.getByRole('navigation', { name: 'Tools' }).getByRole('button', { name: 'Email' }).click();
    const form = page.getByTestId('email-tool');
    await form.getByRole('heading', { name: 'Sending 3 photos' }).waitFor();
    assert.equal(await form.getByLabel('Subject').inputValue(), 'Photos: 3 items \u2013 3 Mar 2024 to 9 Mar 2024');
    await form.getByLabel('Subject').fill('Trip');
    await form.getByLabel('To (optional)').fill('cy@c.co, nodot@x');
    await form.getByRole('button', { name: 'Send now' }).click();
    await form.getByText('\u201cnodot@x\u201d is not an email address.').waitFor();
    await form.getByLabel('To (optional)').fill('cy@c.co');
    await form.getByLabel('Message (optional)').fill('Hello from the trip.');
    await form.getByRole('checkbox', { name: /Ben/ }).check();
    await page.screenshot({ path: join(screenshotsDir, 'email-form.png'), fullPage: true });

    await form.getByRole('button', { name: 'Send now' }).click();
    await form.getByRole('status').filter({ hasText: 'Sent to cy@c.co, ben@b.co.' }).waitFor();
    const eml = readFileSync(join(mailDir(), '2.eml'), 'latin1');
    const envelope = JSON.parse(readFileSync(join(mailDir(), '2.json'), 'utf8'));
    assert.deepEqual(envelope, { from: 'Ann@Mail.example', to: ['cy@c.co', 'ben@b.co'], auth: true });
    assert.match(eml, /\r\nSubject: Trip\r\n/);
    assert.match(eml, /\r\nFrom: "Ann" <Ann@Mail\.example>\r\n/);
    const parts = attachments(eml);
    // In the order the tools page hands the ids (the grid's, newest first).
    assert.deepEqual(parts.map((p) => p.name).sort(), ['pic-00.jpg', 'pic-01.jpg', 'pic-02.jpg']);
    for (const part of parts) {
      assert.match(part.headers, /Content-Type: image\/jpeg/);
      const file = photos.find((p) => p.endsWith(`/${part.name}`));
      assert.ok(part.bytes.equals(readFileSync(file)), `${part.name} arrived byte for byte`);
    }
  });

  it('hands the photos to the mail program with the Email button', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    const form = page.getByTestId('email-tool');
    await form.getByRole('radio', { name: /Send in several emails/ }).check();
    await form.getByRole('button', { name: 'Email', exact: true }).click();
    const log = join(work, 'data', 'standin-calls.jsonl');
    await until(() => readFileSync(log, 'utf8').includes('"compose"'), 'the mail client was asked');
    const composed = standinCalls(join(work, 'data')).filter((c) => c.call === 'compose');
    assert.equal(composed.length, 1);
    assert.deepEqual(composed[0].arguments, ['cy@c.co', 'Trip', 'Hello from the trip.', ...photos]);
    await until(async () => !(await form.getByRole('button', { name: 'Opening…' }).count()), 'the form is free again');
    assert.equal(await form.getByRole('alert').count(), 0);
  });

  it('shows shared photos in the file manager and copies one to the clipboard', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    const calls = () => standinCalls(join(work, 'data'));
    const shared = await ipc(page, 'share_photos', { ids: [1, 2, 3] });
    assert.deepEqual(shared, { status: 200, body: 3 });
    const shown = calls().filter((c) => c.facility === 'files' && c.call === 'show').at(-1);
    assert.deepEqual([...shown.arguments].sort(), [...photos].sort());
    const tooMany = await ipc(page, 'share_photos', { ids: Array(101).fill(1) });
    assert.deepEqual(tooMany, { status: 400, body: 'The share sheet takes up to 100 at a time. Pick fewer.' });

    const copied = await ipc(page, 'copy_to_clipboard', { ids: [1], form: 'photo' });
    assert.deepEqual(copied, { status: 200, body: null });
    const put = calls().filter((c) => c.facility === 'clipboard').at(-1).arguments;
    assert.deepEqual(put.filter((_, i) => i % 2 === 0), ['x-special/gnome-copied-files', 'text/uri-list', 'image/png']);
    assert.equal(put[5], '640x480');
    const unknown = await ipc(page, 'copy_to_clipboard', { ids: [1], form: 'copy' });
    assert.deepEqual(unknown, { status: 400, body: 'That way of copying is not known.' });
  });
});
