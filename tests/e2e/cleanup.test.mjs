// The People tab and the clean-up tools on the real program: naming a face group, sending an extra
// copy to the Trash, hiding the other frames of a burst and the rules of missing dates.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, rmSync, utimesSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { allowPageErrors, cannotRun, distBuilt, screenshotsDir, shotAtPeoplesSizes, startBrowser, until } from './harness.mjs';
import { installTestModels, ipc, makePictures, moxelBinary, setExif, startMoxel, stopMoxel } from './moxel.mjs';

const skip = cannotRun(!distBuilt() ? 'ui/dist is not built' : !moxelBinary ? 'the moxel program is not built' : false);

describe('people and clean-up', { skip }, () => {
  let work;
  let pictures;
  let moxel;
  let url;
  let browser;
  let page;

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'moxel-cleanup-'));
    pictures = join(work, 'Pictures');
    makePictures(pictures, 4);
    copyFileSync(join(pictures, 'pic-00.jpg'), join(pictures, 'pic-00 copy.jpg'));
    // Without a date inside they are dated by their files: a day apart, so they make no burst.
    ['pic-00.jpg', 'pic-00 copy.jpg', 'pic-01.jpg', 'pic-02.jpg', 'pic-03.jpg'].forEach((name, i) => {
      const when = new Date(Date.UTC(2023, 0, 1 + i, 12)).getTime() / 1000;
      utimesSync(join(pictures, name), when, when);
    });
    // A burst as phones name it: the milliseconds in the file name, one camera, one second.
    const burst = makePictures(join(work, 'burst-src'), 3, { prefix: 'frame', first: 20 });
    ['100', '300', '500'].forEach((ms, i) => {
      const path = join(pictures, `20240518_142233${ms}.jpg`);
      copyFileSync(burst[i], path);
      setExif(path, { DateTimeOriginal: '2024:05:18 14:22:33', Model: 'Pixel 8' });
    });
    const data = join(work, 'data');
    mkdirSync(join(work, 'xdg'), { recursive: true });
    moxel = startMoxel(data, { env: { XDG_DATA_HOME: join(work, 'xdg'), ...installTestModels(data) } });
    url = await moxel.ready;
    browser = await startBrowser();
    page = await browser.context.newPage();
    await page.goto(url);
    const added = await ipc(page, 'scan_folders', { paths: [pictures] });
    assert.equal(added.status, 200, JSON.stringify(added.body));
    // The extra copy is marked as a duplicate and left out of the listing, and of the folder's count.
    await until(
      async () => (await ipc(page, 'list_folder_info')).body[0]?.count === 7 && (await ipc(page, 'duplicate_status')).body?.extra_files === 1,
      'the eight pictures are stored, the extra copy marked',
      60_000,
    );
    await until(async () => {
      const s = (await ipc(page, 'duplicate_status')).body;
      return s.done === s.total && s.groups === 1;
    }, 'the copy is found', 60_000);
    await page.reload();
    mkdirSync(screenshotsDir, { recursive: true });
  });

  after(async () => {
    await browser?.close();
    const ended = await stopMoxel(moxel);
    if (ended) assert.equal(ended.code, 0, moxel.stderr.join(''));
    if (work) rmSync(work, { recursive: true, force: true });
  });

  it('sends the extra copy of a set to the Trash and keeps the chosen one', async () => {
    await page.getByRole('tab', { name: 'Clean up' }).click();
    const tool = page.getByTestId('duplicates-tool');
    await tool.getByText('1 set of duplicates · 1 extra file').waitFor();
    await tool.locator('.copy').filter({ hasText: 'pic-00.jpg' }).waitFor();
    await page.screenshot({ path: join(screenshotsDir, 'cleanup-duplicates.png') });

    // The kept picture opens large on a double-click, over the tool, and has its photo menu.
    const cover = tool.getByRole('img', { name: /^The picture that is kept: / });
    await cover.dblclick();
    const viewer = page.getByTestId('viewer');
    await viewer.getByTestId('viewer-photo').waitFor();
    await page.keyboard.press('Escape');
    await viewer.waitFor({ state: 'detached' });
    await cover.click({ button: 'right' });
    const menu = page.getByRole('menu', { name: 'Photo' });
    assert.deepEqual((await menu.getByRole('menuitem').allTextContents()).map((t) => t.trim()), ['Open', 'Copy', 'Copy image', 'Copy path', 'Show in folder']);
    await menu.getByRole('menuitem', { name: 'Open' }).click();
    await viewer.getByTestId('viewer-photo').waitFor();
    await page.keyboard.press('Escape');
    await viewer.waitFor({ state: 'detached' });
    await tool.waitFor();

    // The copy with the shorter path is kept; choosing the other makes it the keeper instead.
    await tool.locator('.copy', { hasText: 'pic-00 copy.jpg' }).locator('input').check();
    await until(async () => (await tool.locator('.copy', { hasText: 'pic-00 copy.jpg' }).locator('.mark').textContent()) === 'Keep', 'the copy is kept');

    await tool.getByRole('button', { name: 'Move the other duplicate to the Trash…' }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByText(/^1 file \(.+\) will be moved to the Trash\./).waitFor();
    await dialog.getByRole('button', { name: 'Move to Trash' }).click();
    await tool.getByText('Every photo and video is a different file.').waitFor();
    assert.ok(!existsSync(join(pictures, 'pic-00.jpg')), 'the extra copy left the library folder');
    assert.ok(existsSync(join(work, 'xdg/Trash/files/pic-00.jpg')), 'and is in the Trash');
    assert.ok(existsSync(join(pictures, 'pic-00 copy.jpg')), 'the kept copy stays');
    assert.equal((await ipc(page, 'count_photos')).body, 7);
    assert.equal((await ipc(page, 'list_folder_info')).body[0].count, 7);
  });

  it("a file of the user's own already in the sync folder is the photo's copy there: shown as Sync and never offered for the Trash", async () => {
    // The sync folder holds the user's own copy of a library photo, put there before the sync ran.
    const family = join(work, 'Family');
    mkdirSync(family);
    const ownPath = join(family, 'pic-01.jpg');
    copyFileSync(join(pictures, 'pic-01.jpg'), ownPath);
    assert.equal((await ipc(page, 'set_master_folder', { path: family })).status, 200);
    await ipc(page, 'scan_folders', { paths: [family] });
    const setOfOwn = async () =>
      (await ipc(page, 'duplicate_groups', { withSynced: true })).body.find((g) => g.photos.some((p) => p.path === ownPath));
    await until(async () => (await setOfOwn()) !== undefined, 'the copy in the sync folder is found', 60_000);
    const set = await setOfOwn();
    const own = set.photos.find((p) => p.path === ownPath);
    assert.deepEqual(set.synced, [own.id], 'it counts as the synced copy');
    const offered = (await ipc(page, 'duplicate_groups', { withSynced: false })).body;
    assert.ok(!offered.some((g) => g.hash === set.hash), 'no set offers it');
    const status = (await ipc(page, 'duplicate_status')).body;
    assert.equal(status.groups, offered.length, 'nor is it counted');

    await page.reload();
    await page.getByRole('tab', { name: 'Clean up' }).click();
    const tool = page.getByTestId('duplicates-tool');
    await tool.getByText('Every photo and video is a different file.').waitFor();
    await tool.getByLabel('Show the duplicates created by sync').check();
    const shown = tool.locator(`.copy[title="Made by sync: it stays, and cannot be removed here."]`);
    await shown.waitFor();
    assert.equal(await shown.locator('.mark').textContent(), 'Sync');
    await page.screenshot({ path: join(screenshotsDir, 'cleanup-duplicates-sync-folder.png') });
    assert.equal(await tool.getByRole('button', { name: /^Move the other/ }).count(), 0, 'no set offers a copy for the Trash');
    assert.ok(await tool.getByRole('button', { name: /^Move all 0 extra files/ }).isDisabled(), 'nor does the whole list');
    // Asked for all the same, the program leaves it where it is.
    assert.deepEqual((await ipc(page, 'remove_duplicates', { ids: [own.id] })).body, []);
    assert.ok(existsSync(ownPath), "the user's own copy stays");
    assert.ok(existsSync(join(pictures, 'pic-01.jpg')), 'the library copy stays');
    await ipc(page, 'set_master_folder', { path: null });
  });

  it('hides every frame of a burst but the one kept, and undo brings them back', async () => {
    await page.getByRole('tab', { name: 'Clean up' }).click();
    await page.getByRole('navigation', { name: 'Tools' }).getByRole('button', { name: 'Bursts' }).click();
    const tool = page.getByTestId('bursts-tool');
    await tool.getByText('1 burst, 3 frames: 2 frames would be hidden.').waitFor();
    await tool.getByLabel('Keep 20240518_142233300.jpg').check({ force: true });
    await page.screenshot({ path: join(screenshotsDir, 'cleanup-bursts.png') });
    await tool.locator('.bar').getByRole('button', { name: 'Hide the others' }).click();
    await until(async () => (await ipc(page, 'count_photos')).body === 5, 'two frames hidden');
    await tool.getByText('No bursts found.').waitFor();
    const hidden = await ipc(page, 'list_photos', { offset: 0, limit: 50 });
    assert.ok(hidden.body.some((p) => p.path.endsWith('20240518_142233300.jpg')), 'the chosen frame stays');

    await page.getByRole('button', { name: /^Undo: / }).click();
    await until(async () => (await ipc(page, 'count_photos')).body === 7, 'undo shows the frames again');
    // The open tool follows the undo: the burst is back.
    await tool.getByText('1 burst, 3 frames: 2 frames would be hidden.').waitFor();
  });

  it("marks a burst frame whose picture fails with the grid's damaged-file mark, not a broken picture", async () => {
    const rows = (await ipc(page, 'list_photos', { offset: 0, limit: 50 })).body;
    const frame = rows.find((r) => r.path.endsWith('20240518_142233500.jpg'));
    // Whatever the route answers for a picture it cannot make, the page goes by the load failing.
    const failing = new RegExp(`/moxel/grid/${frame.id}\\?`);
    await page.route(failing, (route) => route.fulfill({ status: 500, body: '' }));
    allowPageErrors(page, { why: 'this test makes the picture route fail', test: ({ url }) => failing.test(url) });
    try {
      await page.setViewportSize({ width: 1024, height: 700 });
      await page.reload();
      await page.getByRole('tab', { name: 'Clean up' }).click();
      await page.getByRole('navigation', { name: 'Tools' }).getByRole('button', { name: 'Bursts' }).click();
      const tool = page.getByTestId('bursts-tool');
      await tool.getByText('1 burst, 3 frames: 2 frames would be hidden.').waitFor();
      const failed = tool.locator('label.frame').filter({ has: page.getByLabel('Keep 20240518_142233500.jpg') });
      await until(async () => (await failed.getByTestId('damaged-mark').count()) === 1, 'the failed frame shows the mark');
      const broken = await tool.evaluate((t) => [...t.querySelectorAll('img')].filter((img) => img.complete && img.naturalWidth === 0 && getComputedStyle(img).visibility !== 'hidden').length);
      assert.equal(broken, 0);
      assert.equal(await tool.getByTestId('damaged-mark').count(), 1, 'only the failed frame is marked');
      await shotAtPeoplesSizes(page, 'cleanup-bursts-failed-frame');
    } finally {
      await page.unroute(failing);
      await page.setViewportSize({ width: 1200, height: 800 });
    }
  });

  it('shows what the date rules make of the library and follows a change', async () => {
    await page.getByRole('tab', { name: 'Clean up' }).click();
    await page.getByRole('navigation', { name: 'Tools' }).getByRole('button', { name: 'Missing dates' }).click();
    const summary = page.getByTestId('date-summary');
    // The test pattern pictures carry no date inside; the burst does.
    await summary.getByText('4 have no date inside them.').waitFor();
    await page.screenshot({ path: join(screenshotsDir, 'cleanup-missing-dates.png') });
    await page.getByLabel("Use the file's date when the photo has no date inside it").uncheck();
    await summary.getByText('0 of those show the file\'s date instead.').waitFor();
    assert.equal((await ipc(page, 'get_date_rules')).body.file_when_none, false);
    await page.getByLabel("Use the file's date when the photo has no date inside it").check();
    await summary.getByText('4 of those show the file\'s date instead.').waitFor();
  });

  it('names a face group with capitals, ignores the person and undoes both', async () => {
    await until(async () => {
      const s = (await ipc(page, 'people_status')).body;
      return s.models === 'ready' && s.done === s.total && s.total > 0;
    }, 'faces looked for in every photo', 90_000);
    // The test models judge these faces no artwork, so the grouping takes them in; it is asked for again
    // so that the test need not wait for the count that starts it.
    assert.equal((await ipc(page, 'tidy_faces')).body, true);
    await until(async () => (await ipc(page, 'face_overview')).body.groups > 0, 'a face group is made', 60_000);
    await page.getByRole('tab', { name: 'People' }).click();
    const tab = page.getByTestId('people-tab');
    await tab.getByRole('tab', { name: /^To name/ }).waitFor();
    await tab.getByTestId('person-card').first().waitFor();
    await page.screenshot({ path: join(screenshotsDir, 'people-to-name.png') });

    await tab.getByTestId('person-card').first().getByRole('button', { name: 'This is… ▾' }).click();
    // The pop-up and its list are named, as a screen reader announces them.
    const picker = page.getByRole('dialog', { name: 'Say who this is' });
    await picker.waitFor();
    await picker.getByRole('listbox', { name: 'People to choose from' }).waitFor({ state: 'attached' });
    const size = page.viewportSize();
    await shotAtPeoplesSizes(page, 'people-name-picker');
    await page.setViewportSize(size);
    const box = picker.getByLabel('Who is this?');
    await box.fill('mary-jane smith');
    await box.press('Enter');
    await tab.getByRole('tab', { name: /^Named 1/ }).waitFor();
    await tab.getByRole('tab', { name: /^Named/ }).click();
    await tab.getByText('Mary-Jane Smith').waitFor();
    await page.screenshot({ path: join(screenshotsDir, 'people-named.png') });
    const people = (await ipc(page, 'list_face_people', { view: 'people' })).body;
    assert.deepEqual(people.map((p) => p.name), ['Mary-Jane Smith']);
    const named = async () => (await ipc(page, 'list_face_people', { view: 'people' })).body.map((p) => `${p.name}:${p.faces}`).sort();
    const faces = people[0].faces;
    // A wait after an edit or an Undo that times out says what the page and the back end showed
    // instead: the people listed, the Undo button's title, a notice of an undo refused, the history's
    // labels, the page's edits and undos sent and answered, and the program's lines on undo and people.
    const calls = { sent: {}, answered: {} };
    const edit = (r) => /^\/ipc\/(undo|rename_person|new_person_from_faces)$/.exec(new URL(r.url()).pathname)?.[1];
    page.on('request', (r) => {
      if (edit(r)) calls.sent[edit(r)] = (calls.sent[edit(r)] ?? 0) + 1;
    });
    page.on('response', (r) => {
      if (edit(r)) (calls.answered[edit(r)] ??= []).push(r.status());
    });
    const seen = async () => {
      const button = page.getByRole('button', { name: /^(Undo: |Nothing to undo)/ });
      const title = await button.getAttribute('title').catch((error) => `not read: ${error.message}`);
      const notices = await page.getByRole('alert').allTextContents().catch(() => []);
      const history = (await ipc(page, 'undo_state')).body;
      const lines = moxel.stderr.join('').split('\n').filter((line) => /undo|people/i.test(line)).slice(-8);
      return `listed [${(await named()).join()}], Undo button "${title}", notices ${JSON.stringify(notices)}, history ${JSON.stringify(history)}, calls ${JSON.stringify(calls)}, program ${JSON.stringify(lines)}`;
    };
    const untilListed = (expected, what) =>
      until(async () => (await named()).join() === expected, async () => `${what}; ${await seen()}`);

    // Split: two faces of her card become a person of their own.
    await tab.getByRole('button', { name: `See all ${faces} faces of Mary-Jane Smith` }).click();
    const ticks = tab.getByRole('button', { name: 'Select this face' });
    await until(async () => (await ticks.count()) === faces, 'her faces shown');
    await ticks.nth(0).click();
    await ticks.nth(1).click();
    const actions = page.getByTestId('people-actions');
    await actions.getByText('2 selected').waitFor();
    await actions.getByRole('button', { name: /^This is…/ }).click();
    const who = page.getByLabel('Who is this?');
    await who.fill('Bob Stone'); // a name for chosen faces is sent as typed
    await who.press('Enter');
    await untilListed(`Bob Stone:2,Mary-Jane Smith:${faces - 2}`, 'the split');
    await page.screenshot({ path: join(screenshotsDir, 'people-split.png') });
    const undoButton = page.getByRole('button', { name: /^Undo: / });
    assert.match((await undoButton.getAttribute('title')) ?? '', /Bob Stone/);

    // Merge: Bob renamed as Mary-Jane joins her; undo parts them again.
    await tab.getByRole('button', { name: /^← / }).click();
    const bob = tab.getByTestId('person-card').filter({ hasText: 'Bob Stone' });
    await bob.getByRole('button', { name: 'Rename' }).click();
    const rename = tab.locator('input[data-rename]');
    await rename.fill('mary-jane smith');
    await rename.press('Enter');
    await untilListed(`Mary-Jane Smith:${faces}`, 'the merge');
    assert.match((await undoButton.getAttribute('title')) ?? '', /Mary-Jane Smith/);
    await undoButton.click();
    await untilListed(`Bob Stone:2,Mary-Jane Smith:${faces - 2}`, 'the merge undone');
    await undoButton.click();
    await untilListed(`Mary-Jane Smith:${faces}`, 'the split undone');
    // The list follows the undo before her card is used: Bob's card must be gone first.
    await until(async () => (await tab.getByTestId('person-card').count()) === 1, 'one person listed again');

    await tab.getByTestId('person-card').filter({ hasText: 'Mary-Jane Smith' }).getByRole('button', { name: 'Ignore' }).click();
    await tab.getByRole('tab', { name: /^Ignored 1/ }).waitFor();
    const undo = page.getByRole('button', { name: /^Undo: / });
    const label = await undo.getAttribute('title');
    assert.match(label ?? '', /Mary-Jane Smith/);
    await undo.click();
    await tab.getByRole('tab', { name: /^Ignored 0/ }).waitFor();
    await page.getByRole('button', { name: /^Undo: / }).click();
    await until(async () => (await ipc(page, 'list_face_people', { view: 'people' })).body.length === 0, 'the name is undone');
  });
});
