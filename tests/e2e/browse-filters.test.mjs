// The Browse left list, its filters and filter sets, the details pane, the map and the action bar,
// on `moxel --headless` over a library of real photos from several cameras, dates and places.
// Map tiles and places come from a local stand-in of the map services.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { cannotRun, distBuilt, screenshotsDir, settled, startBrowser, tooltipsRepeatingText, until } from './harness.mjs';
import { ffmpeg, installTestModels, ipc, makePictures, moxelBinary, selectCell, setExif, startMoxel, stopMoxel } from './moxel.mjs';
import { startGeoServices } from './servers/geo-services.mjs';

const skip = cannotRun(!distBuilt() ? 'ui/dist is not built' : !moxelBinary ? 'the moxel program is not built' : false);

// name, folder, EXIF: maker, model, taken, latitude, longitude
const PHOTOS = [
  ['eiffel-1', 'Travel', 'Canon', 'Canon EOS R5', '2023:05:14 10:00:00', 48.8584, 2.2945],
  ['eiffel-2', 'Travel', 'Canon', 'Canon EOS R5', '2023:05:14 12:30:00', 48.8585, 2.2946],
  ['london', 'Travel', 'Apple', 'iPhone 12', '2023:08:02 09:15:00', 51.5007, -0.1246],
  ['garden', 'Home', 'Apple', 'iPhone 12', '2024:01:09 16:00:00', null, null],
  ['new-york', 'Home', 'NIKON CORPORATION', 'NIKON D750', '2024:01:10 08:00:00', 40.6892, -74.0445],
  ['scan', 'Home', null, null, null, null, null],
];

function makeLibrary(root) {
  for (const [i, [name, folder, make, model, taken, lat, lon]] of PHOTOS.entries()) {
    const [path] = makePictures(join(root, folder), 1, { prefix: name, first: i });
    const tags = {};
    if (make) Object.assign(tags, { Make: make, Model: model });
    if (taken) tags.DateTimeOriginal = taken;
    if (lat !== null) {
      Object.assign(tags, { GPSLatitude: Math.abs(lat), GPSLatitudeRef: lat < 0 ? 'S' : 'N', GPSLongitude: Math.abs(lon), GPSLongitudeRef: lon < 0 ? 'W' : 'E' });
    }
    if (Object.keys(tags).length > 0) setExif(path, tags);
  }
}

/** A 256 px PNG tile of one colour, as the tile server answers. */
function makeTile(path) {
  ffmpeg(['-f', 'lavfi', '-i', 'color=c=0xd8e6cf:s=256x256', '-frames:v', '1', '-update', '1', path]);
  return readFileSync(path);
}

describe('browse filters on the full stack', { skip }, () => {
  let work;
  let moxel;
  let url;
  let browser;
  let geo;
  const tileRequests = [];

  // The back end keeps its filters while it runs: each test starts from none.
  async function openPage() {
    const cleaner = await browser.context.newPage();
    await cleaner.goto(url);
    for (const [name, key] of [['set_tag_filter', 'tag'], ['set_person_filter', 'person'], ['set_camera_filter', 'camera'], ['set_user_tag_filter', 'filter'], ['set_missing_filter', 'kind'], ['set_share_filter', 'kind']])
      await ipc(cleaner, name, { [key]: null });
    await ipc(cleaner, 'search_photos', { text: '' });
    await cleaner.close();
    const page = await browser.context.newPage();
    page.on('request', (request) => {
      const path = new URL(request.url()).pathname;
      if (path.startsWith('/moxel/tile/')) tileRequests.push(path);
    });
    await page.addInitScript(() => {
      if (!sessionStorage.getItem('moxel-test-prefs')) {
        // Each page starts from the same preferences, every section open.
        sessionStorage.setItem('moxel-test-prefs', '1');
        localStorage.clear();
        localStorage.setItem('collapsedSections', JSON.stringify([]));
      }
    });
    return page;
  }

  const count = (page) => page.textContent('[data-testid="count"]').catch(() => '');
  const left = (page) => page.locator('nav[aria-label="Filters"]');
  const section = (page, id) => left(page).locator(`section:has(> button[data-section="${id}"])`);
  const pills = (page) => page.locator('[data-testid="pill"]').allTextContents();

  // A fresh page with the whole library listed, closed when the steps end.
  async function withListedPage(steps) {
    const page = await openPage();
    try {
      await page.goto(url);
      await until(async () => (await count(page)) === '6 items', 'six items listed', 30_000);
      await steps(page);
    } finally {
      await page.close();
    }
  }

  // Words typed in the search box and sent: the box and how many photos the search found.
  async function searchFor(page, words) {
    const answer = page.waitForResponse((r) => r.url().endsWith('/ipc/search_photos'));
    const box = page.getByRole('searchbox', { name: 'Search photos by what they show' });
    await box.fill(words);
    await box.press('Enter');
    return { box, found: await (await answer).json() };
  }
  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'moxel-filters-'));
    makeLibrary(join(work, 'Pictures'));
    geo = await startGeoServices({ tilePng: makeTile(join(work, 'tile.png')) });
    // A first run makes the library; its settings then point the map services at the stand-in.
    const data = join(work, 'data');
    const first = startMoxel(data);
    await first.ready;
    await stopMoxel(first);
    const settings = [['geo.tile_server', geo.tiles], ['geo.geocoder', geo.geocoder], ['geo.encyclopedia', geo.encyclopedia]];
    const stored = spawnSync('sqlite3', [join(data, 'moxel.db'), ...settings.map(([k, v]) => `INSERT OR REPLACE INTO settings(key, value) VALUES ('${k}', '${v}');`)]);
    assert.equal(stored.status, 0, String(stored.stderr));
    moxel = startMoxel(data, { env: installTestModels(data) });
    url = await moxel.ready;
    browser = await startBrowser();
    const page = await openPage();
    await page.goto(url);
    const answer = await ipc(page, 'scan_folders', { paths: [join(work, 'Pictures/Travel'), join(work, 'Pictures/Home')] });
    assert.equal(answer.status, 200, JSON.stringify(answer.body));
    await until(async () => (await ipc(page, 'count_photos')).body === 6, 'the scan stored the six photos', 30_000);
    // The pictures are analysed with the test models: their embeddings serve the text search.
    await until(async () => {
      const s = (await ipc(page, 'analysis_status')).body;
      return s && s.models === 'ready' && s.total > 0 && s.done >= s.total;
    }, 'the pictures analysed', 60_000);
    await page.close();
  });

  after(async () => {
    await browser?.close();
    await stopMoxel(moxel);
    await geo?.close();
    if (work) rmSync(work, { recursive: true, force: true });
  });

  it('lists the library in each section and filters by date, camera and folder, with pills and Clear all', async () => {
    const page = await openPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    try {
      await page.goto(url);
      await until(async () => (await count(page)) === '6 items', 'six items listed', 30_000);

      // When: the years, the photo without a date under the year of its file; Media types: 6 photos,
      // 0 videos; Cameras by maker; Folders; Missing data.
      const when = section(page, 'when');
      const thisYear = String(new Date().getUTCFullYear());
      await until(async () => (await when.locator('button.year').count()) === 3, 'three years');
      assert.deepEqual(await when.locator('button.year .label').allTextContents(), [thisYear, '2024', '2023']);
      assert.deepEqual(await when.locator('button.year .n').allTextContents(), ['1', '2', '3']);
      await until(async () => (await section(page, 'library').locator('.row .n').first().textContent()) === '6', 'photo count');
      const cameras = section(page, 'cameras');
      await until(async () => (await cameras.locator('.maker .label').count()) === 3, 'three camera makers');
      assert.deepEqual(await cameras.locator('.maker .label').allTextContents(), ['Apple', 'Canon', 'Nikon']);
      assert.deepEqual(await cameras.locator('.maker .n').allTextContents(), ['2', '2', '1']);
      const folders = section(page, 'folders');
      await until(async () => (await folders.locator('.row').count()) === 2, 'two folders');
      assert.deepEqual(await folders.locator('.row .label').allTextContents(), ['Home', 'Travel']);
      assert.deepEqual(await folders.locator('.row .n').allTextContents(), ['3', '3']);
      const missing = section(page, 'missing');
      await until(async () => (await missing.locator('.row').count()) === 1, 'no location');
      assert.deepEqual(await missing.locator('.row .n').allTextContents(), ['2']);

      // A year, then a month inside it.
      await when.locator('button.year:has(.label:text-is("2023"))').click();
      await until(async () => (await count(page)) === '3 items', 'the year 2023');
      assert.deepEqual(await pills(page), ['Showing only 2023✕']);
      await when.getByRole('button', { name: 'May', exact: true }).click();
      await until(async () => (await count(page)) === '2 items', 'May 2023');
      await when.getByTitle('Show only the photos from this day').first().click();
      await until(async () => (await pills(page)).includes('Showing only 14 May 2023✕'), 'the day');
      assert.equal(await count(page), '2 items');

      // A camera on top: two pills and Clear all.
      await cameras.getByTitle('Show only the photos from Canon cameras').click();
      await until(async () => (await pills(page)).length === 2, 'camera pill');
      assert.deepEqual(await pills(page), ['Camera “Canon”✕', 'Showing only 14 May 2023✕']);
      await page.screenshot({ path: join(screenshotsDir, 'browse-left-list-filtered.png') });
      assert.deepEqual(await tooltipsRepeatingText(page), [], 'no tooltip only repeats what its element says');
      await page.getByRole('button', { name: 'Clear all' }).click();
      await until(async () => (await count(page)) === '6 items', 'everything back');
      assert.deepEqual(await pills(page), []);

      // A folder, and the missing-location view.
      await folders.getByRole('button', { name: /^Home/ }).click();
      await until(async () => (await count(page)) === '3 items', 'the Home folder');
      assert.deepEqual(await pills(page), ['Folder “Home”✕']);
      await page.getByRole('button', { name: 'Clear folder' }).click();
      await until(async () => (await count(page)) === '6 items', 'folder cleared');
      await missing.getByTitle('Show only the items that have no location').click();
      await until(async () => (await count(page)) === '2 items', 'no location');
      assert.deepEqual(await pills(page), ['No location✕']);
      // The facet counts follow the filter.
      await until(async () => (await section(page, 'library').locator('.row .n').first().textContent()) === '2', 'counts follow');
      await until(async () => (await missing.locator('.row .n').first().textContent()) === '2', 'the no-location count');
      await page.screenshot({ path: join(screenshotsDir, 'browse-no-location.png') });
      await page.getByRole('button', { name: 'Show items with or without a location' }).click();
      await until(async () => (await count(page)) === '6 items', 'location filter off');
      assert.deepEqual(errors, []);
    } finally {
      await page.close();
    }
  });

  it('lists the photos the text search finds for words typed in the search box', async () => {
    await withListedPage(async (page) => {
      const { box, found } = await searchFor(page, 'a red sunset');
      assert.equal(typeof found, 'number');
      await until(async () => (await pills(page)).join() === 'Found: a red sunset✕', 'the found pill');
      await until(async () => (await count(page)) === `${found} ${found === 1 ? 'item' : 'items'}`, 'the listing is what the search found');
      await page.getByRole('button', { name: 'Clear the found photos' }).click();
      await until(async () => (await count(page)) === '6 items', 'found photos cleared');
      assert.equal(await box.inputValue(), '');
    });
  });

  it('says that nothing matches the words when the text search leaves the grid empty', async () => {
    await withListedPage(async (page) => {
      const { found } = await searchFor(page, 'a red sunset');
      await until(async () => (await pills(page)).join() === 'Found: a red sunset✕', 'the found pill');
      // The library holds no videos: whatever the search found, none of it is left.
      if (found > 0) await left(page).getByTitle('Show only videos, not photos').click();
      await until(async () => /^0 /.test(await count(page)), 'an empty grid');
      const line = page.locator('p.empty');
      await line.waitFor();
      assert.equal(await line.textContent(), 'Nothing here matches “a red sunset”.');
      for (const [width, height] of [[1024, 700], [1400, 700]]) {
        await page.setViewportSize({ width, height });
        await settled(page);
        await page.screenshot({ path: join(screenshotsDir, `browse-empty-search-${width}.png`) });
      }
    });
  });

  it('shows a text search as it stands on a page loaded after it, its words in the box', async () => {
    const page = await openPage();
    const second = await openPage();
    try {
      await page.goto(url);
      await until(async () => /^\d+ items?$/.test(await count(page)), 'the listing', 30_000);
      const box = page.getByRole('searchbox', { name: 'Search photos by what they show' });
      const answer = page.waitForResponse((r) => r.url().endsWith('/ipc/search_photos'));
      await box.fill('zebra crossing at night');
      await box.press('Enter');
      assert.equal((await answer).status(), 200);
      const pill = 'Found: zebra crossing at night✕';
      await until(async () => (await pills(page)).includes(pill), 'the found pill');
      await page.reload();
      await until(async () => (await pills(page)).includes(pill), 'the found pill with its words after a reload', 30_000);
      assert.equal(await box.inputValue(), 'zebra crossing at night');
      await second.goto(url);
      await until(async () => (await pills(second)).includes(pill), 'the found pill with its words on a second page', 30_000);
      assert.equal(await second.getByRole('searchbox', { name: 'Search photos by what they show' }).inputValue(), 'zebra crossing at night');
      for (const [width, height] of [[1024, 700], [1400, 700]]) {
        await page.setViewportSize({ width, height });
        await settled(page);
        await page.screenshot({ path: join(screenshotsDir, `browse-search-reloaded-${width}.png`) });
      }
      await page.getByRole('button', { name: 'Clear the found photos' }).click();
      await until(async () => !(await pills(page)).some((p) => p.startsWith('Found')), 'the found filter cleared');
      await second.reload();
      await until(async () => /^\d+ items?$/.test(await count(second)), 'the listing of the second page', 30_000);
      assert.ok(!(await pills(second)).some((p) => p.startsWith('Found')), 'no found pill once cleared');
    } finally {
      await second.close();
      await page.close();
    }
  });

  it('shows and edits the selected photo in the details pane, with undo', async () => {
    await withListedPage(async (page) => {
      // The newest photo is scan.jpg, dated by its file; new-york-00.jpg comes next.
      await selectCell(page, 1, 'new-york-00.jpg');
      const details = page.locator('[data-testid="details"]');
      const term = async (name) => (await details.locator(`dt:text-is("${name}") + dd`).textContent())?.trim();
      // Each page start rescans the folders, which may rewrite the row under the selection.
      await until(async () => {
        if ((await details.locator('dt:text-is("Size")').count()) > 0) return true;
        await selectCell(page, 0, 'scan-00.jpg');
        await selectCell(page, 1, 'new-york-00.jpg');
        return false;
      }, 'the picture size shown', 20_000);
      assert.equal(await term('Taken'), '10 Jan 2024, 08:00');
      assert.equal(await term('Size'), '320 × 240');
      assert.equal(await term('Camera'), 'NIKON D750');
      assert.equal(await term('Location'), '40.6892° N, 74.0445° W');
      assert.match(await term('File'), /^\d+\.\d KB$/);
      assert.equal(await term('Folder'), join(work, 'Pictures/Home'));
      await details.locator('[data-testid="mini-map"]').waitFor();

      // Tag, filter by the tag, untag.
      await details.getByRole('button', { name: 'Add a tag' }).click();
      await page.getByRole('textbox', { name: 'Find or create a tag' }).fill('#Statue  of Liberty');
      await page.getByRole('button', { name: '+ Create tag “Statue of Liberty”' }).waitFor();
      await page.keyboard.press('Enter');
      await until(async () => (await details.locator('[data-testid="details-tags"] .chip').allTextContents()).join() === 'Statue of Liberty×', 'tag chip');
      const mytags = section(page, 'mytags');
      await until(async () => (await mytags.locator('.row .label').allTextContents()).join() === 'Statue of Liberty', 'the tag is listed');
      await mytags.getByRole('button', { name: /Statue of Liberty/ }).click();
      await until(async () => (await count(page)) === '1 item', 'tag filter');
      assert.deepEqual(await pills(page), ['Tagged “Statue of Liberty”✕']);
      await page.getByRole('button', { name: 'Clear tag' }).click();
      await until(async () => (await count(page)) === '6 items', 'tag filter off');

      // Hide the photo from the details, then undo it.
      // A click, not check(): the hidden photo leaves the listing and the details move on to
      // another photo, whose box is clear, possibly before a check of the box could read it.
      await selectCell(page, 1, 'new-york-00.jpg');
      await details.getByRole('checkbox', { name: 'Hidden' }).click();
      await until(async () => (await count(page)) === '5 items', 'hidden from Browse');
      await page.getByRole('button', { name: /^Undo/ }).click();
      await until(async () => (await count(page)) === '6 items', 'undo brings it back');

      // Untag it from its chip.
      await selectCell(page, 1, 'new-york-00.jpg');
      await until(async () => (await details.locator('[data-testid="details-tags"] .chip').count()) === 1, 'chip again');
      await page.screenshot({ path: join(screenshotsDir, 'browse-details-pane.png') });
      assert.deepEqual(await tooltipsRepeatingText(page), [], 'no tooltip only repeats what its element says');
      await details.getByRole('button', { name: 'Take Statue of Liberty off this photo' }).click();
      await until(async () => (await details.locator('[data-testid="details-tags"] .chip').count()) === 0, 'chip gone');
      await until(async () => (await mytags.locator('.row').count()) === 0, 'the tag leaves the list');
    });
  });

  it('saves the filters as a set, refuses the same name in other case, and restores them when chosen', async () => {
    await withListedPage(async (page) => {
      const cameras = section(page, 'cameras');
      await cameras.getByTitle('Show only the photos from Apple cameras').click();
      await until(async () => (await count(page)) === '2 items', 'Apple photos');
      // The listing of the next filter is held back while the set is saved: a set saved at once
      // must keep the filters the pills show, not the ones of the listing still on screen.
      const held = [];
      let holding = true;
      await page.route('**/ipc/count_photos', (route) => (holding ? held.push(route) : route.fallback()));
      await section(page, 'library').getByTitle('Show only photos, not videos').click();
      await until(async () => (await pills(page)).length === 2, 'two pills');

      const save = async (name) => {
        await page.getByRole('button', { name: 'Save filter set…' }).click();
        const dialog = page.getByRole('dialog', { name: 'Save filter set' });
        await dialog.getByRole('textbox', { name: 'Name:' }).fill(name);
        await dialog.getByRole('button', { name: 'Save' }).click();
        return dialog;
      };
      const first = await save('Beach');
      await first.waitFor({ state: 'detached' });
      const [saved] = (await ipc(page, 'list_filter_sets')).body;
      assert.equal(saved.filter.kind, 'photo', JSON.stringify(saved));
      holding = false;
      for (const route of held) await route.fallback();
      await until(async () => (await count(page)) === '2 photos', 'the held listing shown');
      const sets = section(page, 'sets');
      await until(async () => (await sets.locator('.row .label').allTextContents()).join() === 'Beach', 'the set is listed');
      await until(async () => (await sets.locator('.row').first().getAttribute('aria-pressed')) === 'true', 'the set matches the filters in force');

      const again = await save('beach');
      await again.getByRole('alert').filter({ hasText: 'A filter set with that name already exists.' }).waitFor();
      await page.screenshot({ path: join(screenshotsDir, 'browse-filter-set-refused.png') });
      assert.deepEqual(await tooltipsRepeatingText(page), [], 'no tooltip only repeats what its element says');
      await again.getByRole('button', { name: 'Cancel' }).click();

      await page.getByRole('button', { name: 'Clear all' }).click();
      await until(async () => (await count(page)) === '6 items', 'everything back');
      await sets.getByRole('button', { name: /^Beach/ }).click();
      await until(async () => (await count(page)) === '2 photos', 'the set restores its filters');
      assert.deepEqual(await pills(page), ['Camera “Apple”✕', 'Photos only✕']);

      // Renamed and deleted from its menu, with undo.
      await sets.getByRole('button', { name: 'Menu for the filter set Beach' }).click();
      await page.getByRole('menuitem', { name: 'Rename…' }).click();
      const rename = page.getByRole('dialog', { name: 'Rename filter set' });
      await rename.getByRole('textbox', { name: 'Name:' }).fill('Apple photos');
      await rename.getByRole('button', { name: 'Rename' }).click();
      await until(async () => (await sets.locator('.row .label').allTextContents()).join() === 'Apple photos', 'renamed');
      await sets.getByRole('button', { name: 'Menu for the filter set Apple photos' }).click();
      await page.getByRole('menuitem', { name: 'Delete' }).click();
      await until(async () => (await sets.locator('.row').count()) === 0, 'deleted');
      await page.getByRole('button', { name: /^Undo/ }).click();
      await until(async () => (await sets.locator('.row .label').allTextContents()).join() === 'Apple photos', 'undo brings it back');
      await page.getByRole('button', { name: 'Clear all' }).click();
      await until(async () => (await count(page)) === '6 items', 'cleared');
    });
  });

  it('follows local storage actionBar in the details and the Picked bar', async () => {
    await withListedPage(async (page) => {
      const cell = page.locator('button.face[data-position="1"]');
      await until(async () => (await cell.getAttribute('aria-label'))?.includes('new-york-00'), 'cells loaded');
      await selectCell(page, 1, 'new-york-00.jpg');
      const bar = page.locator('[data-testid="details-actions"] [role="group"]');
      await until(async () => (await bar.locator('button').allTextContents()).join() === 'Email,Print,More ▾', 'the usual buttons, Tag… left to the Tags term');
      await page.evaluate(() => localStorage.setItem('actionBar', JSON.stringify(['share', 'tag', 'edit', 'email', 'nonsense'])));
      await page.reload();
      await until(async () => (await count(page)) === '6 items', 'listed again', 30_000);
      await until(async () => (await cell.getAttribute('aria-label'))?.includes('new-york-00'), 'cells loaded again');
      await selectCell(page, 1, 'new-york-00.jpg');
      await until(async () => (await bar.locator('button').allTextContents()).join() === 'Email,Share,Edit,More ▾', 'the chosen ones in table order');
      await bar.getByRole('button', { name: 'More ▾' }).click();
      const more = page.getByRole('menu', { name: 'More tools' });
      // The menu is drawn after the click has been handled, not by the time it returns.
      await more.waitFor();
      assert.deepEqual(await more.getByRole('menuitem').allTextContents(), ['Print', 'Collage', 'Slideshow', 'Tag…', 'Hide']);
      // No tooltip repeats an entry's label, to stand over the entry below it.
      const tips = await more.getByRole('menuitem').evaluateAll((items) => items.filter((i) => !i.disabled && i.title).map((i) => i.title));
      assert.deepEqual(tips, []);
      await page.keyboard.press('Escape');
      // Email opens the Send tab on this photo.
      await bar.getByRole('button', { name: 'Email' }).click();
      await page.locator('[data-testid="working-on"]').waitFor();
      assert.equal(await page.getByRole('button', { name: 'Current' }).getAttribute('aria-pressed'), 'true');
      await until(async () => (await page.locator('[data-testid="working-on"] .count').textContent()) === '1 photo', 'one photo to work on');
      await page.screenshot({ path: join(screenshotsDir, 'tools-working-on.png') });
      assert.deepEqual(await tooltipsRepeatingText(page), [], 'no tooltip only repeats what its element says');
    });
  });

  it('lists the trips away from home, filters by one and draws its route with its place', async () => {
    const page = await openPage();
    const asked = [];
    page.on('request', (request) => {
      if (new URL(request.url()).pathname === '/ipc/list_trips') asked.push(JSON.parse(request.postData() || '{}'));
    });
    try {
      await page.goto(url);
      await page.evaluate(() => {
        localStorage.setItem('trips', JSON.stringify({ home: { lat: 51.5, lon: -0.12 }, confirmed: true, radiusKm: 50, minNights: 0, stopKm: 25 }));
        localStorage.setItem('browseMap', 'true');
      });
      await page.reload();
      await until(async () => (await count(page)) === '6 items', 'six items listed', 30_000);
      await until(() => asked.length > 0, 'list_trips asked');
      assert.deepEqual(asked[0], { homeLat: 51.5, homeLon: -0.12, radiusKm: 50, minNights: 0 });
      // From London: a day in New York with one photo, the newest year open, and one in Paris in 2023.
      const trips = section(page, 'trips');
      await until(async () => (await trips.locator('button.year .label').allTextContents()).join() === '2024,2023', 'the years of the trips');
      assert.equal(await trips.locator('button.trip').getAttribute('title'), 'Day trip · 1 photo');
      await trips.locator('button.year', { hasText: '2023' }).click();
      const row = trips.locator('button.trip[title="Day trip · 2 photos"]');
      await row.waitFor();
      // Its destination from the places of its stops.
      await until(async () => (await row.locator('.two span').allTextContents()).join('|') === 'May 14|Paris', 'dates and destination');
      await until(async () => (await row.locator('.n').textContent()) === '2', 'the trip counted by the facets');
      await row.click();
      await until(async () => (await count(page)) === '2 items', 'the trip filter');
      assert.deepEqual(await pills(page), ['Trip “May 14, 2023”✕']);
      const headings = await page.locator('.heading .day').allTextContents();
      assert.equal(headings[0], 'Sun 14 May 2023');
      await page.locator('.moxel-flag').waitFor();
      assert.equal(await page.locator('.moxel-flag').getAttribute('title'), 'Start and finish');
      await page.screenshot({ path: join(screenshotsDir, 'browse-trip-route.png') });
      assert.deepEqual(await tooltipsRepeatingText(page), [], 'no tooltip only repeats what its element says');
      await page.getByRole('button', { name: 'Clear trip' }).click();
      await until(async () => (await count(page)) === '6 items', 'trip off');

      // Renamed, a trip shows its name's two parts.
      await row.hover();
      await trips.getByRole('button', { name: 'Rename this trip' }).click();
      const box = trips.getByRole('textbox', { name: 'Trip name' });
      assert.equal(await box.inputValue(), 'May 14: Paris');
      await box.fill('Paris: Eiffel tower');
      await box.press('Enter');
      const may14 = Date.UTC(2023, 4, 14) / 1000;
      await until(async () => (await ipc(page, 'list_trips', asked[0])).body.some((t) => t.since <= may14 && t.until > may14 && t.name === 'Paris: Eiffel tower'), 'the name stored');
      await until(async () => (await row.locator('.two span').allTextContents()).join('|') === 'Paris|Eiffel tower', 'the name in two lines');
      // Enter leaves focus on the trip the box turned back into, not on the page's body.
      await until(() => row.evaluate((el) => document.activeElement === el), 'focus on the renamed trip');
    } finally {
      await page.close();
    }
  });

  it('shows the located items on the map from the tile route and filters by its area', async () => {
    await withListedPage(async (page) => {
      await page.getByRole('group', { name: 'Map' }).getByRole('checkbox', { name: 'Display' }).check();
      const map = page.locator('[data-testid="browse-map"]');
      await map.waitFor();
      await until(async () => (await map.locator('.moxel-cluster, .moxel-pin').count()) > 0, 'markers drawn');
      await until(() => tileRequests.length > 0, 'tiles asked of the tile route');
      assert.match(tileRequests[0], /^\/moxel\/tile\/\d+\/\d+\/\d+$/);
      await until(async () => (await map.locator('.leaflet-tile-loaded').count()) > 0, 'tiles drawn');
      assert.ok(geo.count((r) => /^\/\d+\/\d+\/\d+\.png$/.test(r.path)) > 0, 'the tile route fetched from the tile server');
      // Fitted to the four located photos: Paris, London and New York.
      const markers = await map.locator('.moxel-cluster span').allTextContents();
      const pins = await map.locator('.moxel-pin').count();
      assert.equal(markers.reduce((n, t) => n + Number(t), 0) + pins, 4);
      await until(async () => /^Note: 2 items have no map information, so they are missing from this display\./.test(await page.locator('p.map-note').innerText()), 'the note on items without a location');
      await page.screenshot({ path: join(screenshotsDir, 'browse-map.png') });
      assert.deepEqual(await tooltipsRepeatingText(page), [], 'no tooltip only repeats what its element says');

      // Zoomed in on Paris, the area filter keeps only the two photos there.
      await page.evaluate(() => {
        const el = document.querySelector('[data-testid="browse-map"]');
        el.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
      });
      const cluster = map.locator('.moxel-cluster').first();
      if ((await cluster.count()) > 0 && (await cluster.textContent()) === '2') await cluster.click();
      else {
        // A wide window may show each photo alone: zoom on Paris by the map's own keyboard.
        await map.click({ position: { x: 5, y: 5 } });
      }
      await page.getByRole('group', { name: 'Map' }).getByRole('checkbox', { name: 'Filter' }).check();
      await until(async () => /in the map area$/.test(await count(page)), 'the area filter');
      assert.ok((await pills(page)).includes('In the map area✕'));
      await page.getByRole('button', { name: 'Show everything, not just the map area' }).click();
      await until(async () => (await count(page)) === '6 items', 'area filter off');
    });
  });
});
