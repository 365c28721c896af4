// OneDrive on the real back end: `moxel --headless` against a local stand-in for the identity
// platform and Graph. The OneDrive settings page signs in with the device code (polling lengthened
// by slow_down), shows the account, and disconnects; the Share panel makes a view-only link to three
// real photos with its progress, and stops one mid-upload; a photo already in the local OneDrive
// folder is linked where it lies.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { cannotRun, distBuilt, screenshotsDir, skipOrFail, until } from './harness.mjs';
import { endSession, ipc as ipcOf, makeLibraryWithSettings, makePictures, moxelBinary, scanFolders, standinCalls as standinCallsOf, startSession } from './moxel.mjs';
import { startOneDriveService } from './servers/onedrive-service.mjs';

const skip = cannotRun(!distBuilt() ? 'ui/dist is not built' : !moxelBinary ? 'the moxel program is not built' : false);

describe('OneDrive sign-in and links', { skip }, () => {
  let work;
  let data;
  let service;
  let moxel;
  let url = null;
  let notReady = '';
  let browser;
  let page;
  let photos = [];
  let inside = null;
  /** Holds every upload open until `release` is called. */
  const holdUploads = () => {
    let release;
    service.state.uploadGate = new Promise((ok) => (release = ok));
    return {
      release: () => {
        service.state.uploadGate = null;
        release();
      },
    };
  };

  const ipc = (name, args = {}) => ipcOf(page, name, args);
  const standinCalls = () => standinCallsOf(data);

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'moxel-onedrive-'));
    const home = join(work, 'home');
    makePictures(join(work, 'Pictures'), 3, { prefix: 'share' });
    makePictures(join(home, 'OneDrive', 'Pictures'), 1, { prefix: 'inside', first: 7 });
    service = await startOneDriveService({ interval: 1 });
    service.state.polls = ['authorization_pending', 'slow_down'];
    // The photo in the local OneDrive folder is on the drive already, at the same place.
    service.addFile('Pictures/inside-00.jpg', statSync(join(home, 'OneDrive', 'Pictures', 'inside-00.jpg')).size);

    data = join(work, 'data');
    await makeLibraryWithSettings(data, [
      ['onedrive.identity', service.identity],
      ['onedrive.graph', service.graph],
    ]);

    ({ moxel, url, notReady, browser } = await startSession(data, { env: { MOXEL_STANDINS: 'secrets,files,mail', HOME: home, OneDrive: '', OneDriveConsumer: '' } }));
    page = await browser.context.newPage();
    if (!url) return;
    await page.goto(url);
    await scanFolders(page, [join(work, 'Pictures'), join(home, 'OneDrive')], 4, 60_000);
    const rows = (await ipc('list_photos', { offset: 0, limit: 10 })).body;
    photos = rows.filter((r) => r.path.includes('share-')).map((r) => r.id);
    inside = rows.find((r) => r.path.includes('inside-'))?.id;
    assert.equal(photos.length, 3);
  });

  after(() => endSession({ page, browser, moxel, services: [service], work }));

  it('signs in on the OneDrive settings page and shows the account', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    await page.getByRole('tab', { name: 'Settings' }).click();
    await page.getByRole('navigation', { name: 'Settings pages' }).getByRole('button', { name: 'OneDrive' }).click();
    await page.getByText('Not connected.').waitFor();
    await page.getByRole('button', { name: 'Connect' }).click();
    await page.getByTestId('onedrive-code').waitFor();
    assert.equal(await page.getByTestId('onedrive-code').textContent(), 'MOXL-2468');
    assert.equal(await page.getByRole('button', { name: 'Waiting…' }).isDisabled(), true);
    await page.screenshot({ path: join(screenshotsDir, 'onedrive-settings-code.png') });

    await page.getByText('Connected as Ann Example (ann@example.com).').waitFor();
    await page.getByTestId('onedrive-storage').waitFor();
    assert.equal(await page.getByTestId('onedrive-storage').textContent(), 'Storage: 1.4 GB used of 5.0 GB.');
    assert.equal(await page.getByTestId('onedrive-shared').textContent(), 'Moxel shared: nothing in it.');
    await page.screenshot({ path: join(screenshotsDir, 'onedrive-settings-connected.png') });

    // Polled one interval after the code, again, then 5 s longer once the server asked to slow down.
    const polls = service.requests.filter((r) => r.path.endsWith('/token') && r.form.grant_type?.endsWith('device_code'));
    assert.equal(polls.length, 3);
    assert.ok(polls[2].at - polls[1].at >= 5500, `the poll after slow_down came ${polls[2].at - polls[1].at} ms later`);
    assert.ok(polls[1].at - polls[0].at < 3000);
    // The sign-in page went to the browser; the refresh token is kept sealed, never in the clear.
    assert.ok(standinCalls().some((c) => JSON.stringify(c).includes('https://login.example/device')));
    const file = readFileSync(join(data, 'onedrive-sign-in.bin'));
    assert.ok(file.length > 16);
    assert.ok(![...service.state.refreshTokens].some((token) => file.includes(token)));
    assert.equal((await ipc('onedrive_connected')).body, true);
  });

  it('makes a view-only link to three photos in the Share panel, with its progress', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    await ipc('pick_many', { ids: photos });
    await page.reload();
    await page.getByRole('tab', { name: 'Send' }).click();
    await page.getByRole('navigation', { name: 'Tools' }).getByRole('button', { name: 'Share' }).click();
    await page.getByText('3 photo or videos to share.').waitFor();
    await page.getByText('The files are copied to your OneDrive first.').waitFor();
    const getLink = page.getByRole('button', { name: 'Get link' });
    await until(async () => !(await getLink.isDisabled()), 'Get link is enabled once OneDrive answers');

    // The first upload is held open until its progress has been seen.
    const uploads = holdUploads();
    await getLink.click();
    await page.getByText(/^Uploading share-0\d\.jpg: /).waitFor();
    await page.screenshot({ path: join(screenshotsDir, 'share-panel-progress.png') });
    uploads.release();
    await page.getByTestId('share-link').waitFor();
    const link = await page.getByTestId('share-link').textContent();
    assert.match(link, /^https:\/\/1drv\.example\/v\/item\d+$/);
    await page.screenshot({ path: join(screenshotsDir, 'share-panel-link.png') });

    assert.equal(service.state.links.length, 1);
    const made = service.state.links[0];
    assert.equal(made.type, 'view');
    assert.equal(made.scope, 'anonymous');
    assert.match(made.path, /^Moxel shared\/Moxel \d{4}-\d\d-\d\d \d\d\.\d\d\.\d\d$/);
    const uploaded = [...service.state.items.keys()].filter((k) => k.startsWith(`${made.path}/`)).sort();
    assert.deepEqual(uploaded.map((k) => k.split('/').pop()), ['share-00.jpg', 'share-01.jpg', 'share-02.jpg']);

    // The link opens in the browser, and only an https link does.
    await page.getByTestId('share-link').click();
    await until(() => standinCalls().some((c) => JSON.stringify(c).includes(link)), 'the link went to the browser');
    assert.deepEqual(await ipc('open_web_link', { url: 'HTTPS://x' }), { status: 400, body: 'Only https links are opened.' });
  });

  it('stops a link mid-upload and leaves no folder behind', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    const before = service.requests.length;
    // The first upload is held open until the program has taken the stop, so the stop lands
    // while it runs however slow the machine is.
    const uploads = holdUploads();
    await page.getByRole('button', { name: 'Get link' }).click();
    await until(() => service.requests.slice(before).some((r) => r.method === 'PUT'), 'the first upload started');
    const stopTaken = page.waitForResponse((r) => r.url().endsWith('/ipc/stop_share_link') && r.ok());
    await page.getByRole('button', { name: 'Stop' }).click();
    await stopTaken;
    uploads.release();
    await page.getByRole('alert').filter({ hasText: 'Stopped.' }).waitFor();
    const puts = service.requests.slice(before).filter((r) => r.method === 'PUT');
    assert.equal(puts.length, 1);
    assert.ok(service.requests.slice(before).some((r) => r.method === 'DELETE' && r.path.startsWith('/v1.0/me/drive/items/')));
    assert.equal(service.state.links.length, 1);
  });

  it('links a photo of the local OneDrive folder where it lies', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    assert.equal((await ipc('link_needs_copy', { ids: [inside] })).body, false);
    assert.equal((await ipc('link_needs_copy', { ids: [photos[0]] })).body, true);
    assert.equal((await ipc('link_needs_copy', { ids: [inside, photos[0]] })).body, true);
    const puts = service.requests.filter((r) => r.method === 'PUT').length;
    const linked = await ipc('get_share_link', { ids: [inside] });
    assert.equal(linked.status, 200, JSON.stringify(linked.body));
    assert.equal(service.requests.filter((r) => r.method === 'PUT').length, puts, 'nothing was uploaded');
    assert.equal(service.state.links.at(-1).path, 'Pictures/inside-00.jpg');

    // The same link in a new e-mail: the mail program gets the link in the body, the file's name
    // as the subject when none is typed.
    const mailed = await ipc('email_onedrive_link', { ids: [inside], subject: null, to: 'bob@example.com', body: 'Look at this:  \n' });
    assert.equal(mailed.status, 200, JSON.stringify(mailed.body));
    const compose = standinCalls().find((c) => c.facility === 'mail' && c.call === 'compose');
    assert.ok(compose, JSON.stringify(standinCalls()));
    assert.deepEqual(compose.arguments.slice(0, 3), ['bob@example.com', 'inside-00.jpg', `Look at this:\r\n\r\n${linked.body}`]);
    const refused = await ipc('email_onedrive_link', { ids: [inside], subject: 'Hi\r\nBcc: eve@example.com', to: '', body: '' });
    assert.equal(refused.status, 400);
  });

  it('disconnects from the settings page', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    await page.getByRole('tab', { name: 'Settings' }).click();
    await page.getByRole('navigation', { name: 'Settings pages' }).getByRole('button', { name: 'OneDrive' }).click();
    await page.getByText(/Connected as Ann Example/).waitFor();
    await page.getByRole('button', { name: 'Disconnect' }).click();
    await page.getByText('Not connected.').waitFor();
    assert.equal(existsSync(join(data, 'onedrive-sign-in.bin')), false);
    assert.deepEqual(await ipc('get_share_link', { ids: photos }), { status: 400, body: 'Connect OneDrive first.' });
  });
});
