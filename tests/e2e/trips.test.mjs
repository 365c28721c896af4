// Trips and places on the real back end: `moxel --headless` on a library of real photos with GPS
// tags, with a local stand-in for the geocoder, the encyclopedia and the tile server.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { allowPageErrors, cannotRun, distBuilt, PROGRAM_STOPPED, screenshotsDir, settled, shotAtPeoplesSizes, skipOrFail, until } from './harness.mjs';
import { endSession, ffmpeg, ipc as ipcOf, makeLibraryWithSettings, makePictures, moxelBinary, scanFolders, setExif, startMoxel, startSession, stopMoxel } from './moxel.mjs';
import { startGeoServices } from './servers/geo-services.mjs';

const skip = cannotRun(!distBuilt() ? 'ui/dist is not built' : !moxelBinary ? 'the moxel program is not built' : false);

const AMSTERDAM = [52.37, 4.9];
const ROME = [41.9, 12.49];
const FLORENCE = [43.77, 11.25];
// Four days at home, then three days away: two in Rome and the last in Florence.
const SHOTS = [
  ['2019:06:01 10:00:00', AMSTERDAM],
  ['2019:06:02 10:00:00', AMSTERDAM],
  ['2019:06:03 10:00:00', AMSTERDAM],
  ['2019:06:04 10:00:00', AMSTERDAM],
  ['2019:07:04 10:00:00', ROME],
  ['2019:07:04 15:00:00', ROME],
  ['2019:07:05 11:00:00', ROME],
  ['2019:07:06 12:00:00', FLORENCE],
];

/** Real JPEG files with their date and position in EXIF. */
function makePhotos(folder) {
  makePictures(folder, SHOTS.length, { prefix: 'trip' }).forEach((path, i) => {
    const [when, [lat, lon]] = SHOTS[i];
    setExif(path, { DateTimeOriginal: when, GPSLatitude: lat, GPSLatitudeRef: 'N', GPSLongitude: lon, GPSLongitudeRef: 'E', Model: 'Pixel 7' });
  });
}

describe('trips and places', { skip }, () => {
  let work;
  let geo;
  let moxel;
  let url = null;
  let notReady = '';
  let browser;
  let page;

  const ipc = (name, args = {}) => ipcOf(page, name, args);

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'moxel-trips-'));
    makePhotos(join(work, 'Pictures'));
    const tile = join(work, 'tile.png');
    ffmpeg(['-f', 'lavfi', '-i', 'color=c=0xb5d0e8:s=256x256,drawgrid=w=64:h=64:t=1:c=white@0.7', '-frames:v', '1', '-update', '1', tile]);
    geo = await startGeoServices({ tilePng: readFileSync(tile) });

    // A first run makes the library; its settings then point the geo services at the stand-in.
    const data = join(work, 'data');
    await makeLibraryWithSettings(data, [
      ['geo.tile_server', geo.tiles],
      ['geo.geocoder', geo.geocoder],
      ['geo.encyclopedia', geo.encyclopedia],
    ]);

    ({ moxel, url, notReady, browser } = await startSession(data));
    page = await browser.context.newPage();
    if (!url) return;
    await page.goto(url);
    await scanFolders(page, [join(work, 'Pictures')], SHOTS.length, 60_000);
  });

  after(() => endSession({ page, browser, moxel, services: [geo], work }));

  it('the Trips page proposes home from the photos and stores it from the map', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    // Browse's "Set up trips…" opens Settings on the Trips page.
    await page.reload();
    const trips = page.locator('button.head[data-section="trips"]');
    await trips.waitFor();
    if ((await trips.getAttribute('aria-expanded')) !== 'true') await trips.click();
    await page.getByRole('button', { name: 'Set up trips…' }).click();
    await page.getByText('Moxel guesses home is where most of your photos were taken').waitFor();
    const confirm = page.getByRole('button', { name: 'This is home' });
    await confirm.waitFor();
    assert.match(await page.getByTestId('home-status').textContent(), /52\.3700° N, 4\.9000° E/);
    await until(async () => (await page.locator('.leaflet-tile-loaded').count()) > 0, 'map tiles loaded', 20_000);
    assert.equal(await page.getByText('Map unavailable').count(), 0);
    assert.match(await page.getByText('Distance from home that counts as away').textContent(), /\(miles\)/);
    await page.screenshot({ path: join(screenshotsDir, 'trips-settings-guess.png') });

    await confirm.click();
    await page.getByText('Home is set.').waitFor();
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('trips')));
    assert.deepEqual(stored.home, { lat: 52.37, lon: 4.9 });
    assert.equal(stored.confirmed, true);
    await page.getByText('The map shows where home is.').waitFor();

    // A click elsewhere offers to move home; keeping the current one puts the map back.
    const box = await page.getByTestId('home-map').boundingBox();
    await page.mouse.click(box.x + box.width * 0.8, box.y + box.height * 0.3);
    await page.getByRole('button', { name: 'Use this as home' }).waitFor();
    await settled(page);
    await page.screenshot({ path: join(screenshotsDir, 'trips-settings-moved.png') });
    await page.getByRole('button', { name: 'Keep current home' }).click();
    await page.getByText('Home is set.').waitFor();
    await settled(page);  // the map's move back to home is animated
    await page.screenshot({ path: join(screenshotsDir, 'trips-settings-home.png') });

    // Browse shows the trip at once, without a reload; a longer minimum then leaves none.
    await page.getByRole('tab', { name: 'Browse' }).click();
    const year = page.locator('button.row.year', { hasText: '2019' });
    await year.waitFor();
    await page.screenshot({ path: join(screenshotsDir, 'trips-in-browse.png') });
    await page.getByRole('tab', { name: 'Settings' }).click();
    const nights = page.getByRole('spinbutton', { name: /Fewest nights away/ });
    await nights.fill('5');
    await nights.press('Tab');
    await page.getByRole('tab', { name: 'Browse' }).click();
    await year.waitFor({ state: 'detached' });
    await page.getByRole('tab', { name: 'Settings' }).click();
    await nights.fill('1');
    await nights.press('Tab');
  });

  it('finds the trip away from home, its stops and their place names', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    const home = { homeLat: 52.37, homeLon: 4.9, radiusKm: 50 };
    const trips = await ipc('list_trips', { ...home, minNights: 1 });
    assert.equal(trips.status, 200, JSON.stringify(trips.body));
    assert.equal(trips.body.length, 1);
    const [trip] = trips.body;
    assert.deepEqual([trip.start, trip.end, trip.nights, trip.days, trip.photos], ['2019-07-04', '2019-07-06', 2, 3, 4]);

    const route = await ipc('trip_route', { since: trip.since, until: trip.until, ...home, stopKm: 25 });
    assert.equal(route.body.stops.length, 2);
    assert.deepEqual(route.body.path, [0, 1]);
    const [rome, florence] = route.body.stops;

    const named = await ipc('place_for', { lat: rome.lat, lon: rome.lon, lang: 'en-US,en', background: true });
    assert.deepEqual(named.body, { landmark: 'Colosseum', locality: 'Rome, Lazio, Italy' });
    const reverseAsked = geo.count((r) => r.path.startsWith('/reverse'));
    assert.deepEqual((await ipc('place_for', { lat: rome.lat, lon: rome.lon, lang: 'en-US,en' })).body, named.body);
    assert.equal(geo.count((r) => r.path.startsWith('/reverse')), reverseAsked, 'the second ask is answered from the cache');
    assert.equal((await ipc('place_for', { lat: florence.lat, lon: florence.lon, lang: 'en' })).body.landmark, 'Ponte Vecchio');
    assert.ok(geo.requests.some((r) => r.host.startsWith('en.localhost:')), 'the encyclopedia is asked on its language host');
    assert.ok(geo.requests.every((r) => r.userAgent.startsWith('Moxel/0.3.1 (+')));

    assert.equal((await ipc('rename_trip', { since: trip.since, until: trip.until, name: ' Italy ' })).status, 200);
    assert.equal((await ipc('list_trips', { ...home, minNights: 1 })).body[0].name, 'Italy');
    assert.deepEqual((await ipc('suggest_home')).body.map((v) => Math.round(v * 100) / 100), [52.37, 4.9]);
  });

  it('fetches a tile once and serves it from the cache after that', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    const get = (path) =>
      page.evaluate(async (p) => {
        const r = await fetch(p, { cache: 'no-store' });
        return { status: r.status, type: r.headers.get('content-type'), cache: r.headers.get('cache-control'), size: (await r.arrayBuffer()).byteLength };
      }, path);
    const first = await get('/moxel/tile/3/4/2');
    assert.deepEqual([first.status, first.type, first.cache], [200, 'image/png', 'public, max-age=86400']);
    assert.ok(first.size > 0);
    assert.equal((await get('/moxel/tile/3/4/2')).status, 200);
    assert.equal(geo.count((r) => r.path === '/3/4/2.png'), 1);
    const asked = geo.requests.length;
    allowPageErrors(page, { why: 'a tile outside the map, asked for by the test', test: ({ text, url: of }) => of.endsWith('/moxel/tile/20/1/2') && /status of 404 /.test(text) });
    assert.equal((await get('/moxel/tile/20/1/2')).status, 404);
    assert.equal(geo.requests.length, asked);
  });

  it('keeps home, the viewer choice and the open sections of the left list after a restart', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    const settingsPage = async (label) => {
      await page.getByRole('tab', { name: 'Settings' }).click();
      await page.getByRole('navigation', { name: 'Settings pages' }).getByRole('button', { name: label, exact: true }).click();
    };
    await page.goto(url);
    await settingsPage('Viewing');
    await page.getByRole('radio', { name: 'A separate window' }).check();
    await page.getByRole('tab', { name: 'Browse' }).click();
    const tripsHead = page.locator('button.head[data-section="trips"]');
    if ((await tripsHead.getAttribute('aria-expanded')) !== 'true') await tripsHead.click();
    const before = { origin: new URL(url).origin, prefs: await page.evaluate(() => ({ ...localStorage })) };
    assert.equal(before.prefs.viewerMode, '"popout"');

    // The same browser, as a user's, and the same data folder: only the program starts again.
    allowPageErrors(page, PROGRAM_STOPPED);
    const ended = await stopMoxel(moxel);
    assert.equal(ended.code, 0, moxel.stderr.join(''));
    moxel = startMoxel(join(work, 'data'));
    url = await moxel.ready;
    assert.equal(new URL(url).origin, before.origin, 'the pages are served where they were');
    await page.goto(url);
    await page.locator('button.head[data-section="trips"]').waitFor();
    const after = await page.evaluate(() => ({ ...localStorage }));
    for (const key of ['trips', 'viewerMode', 'collapsedSections']) assert.equal(after[key], before.prefs[key], key);
    assert.equal(await page.locator('button.head[data-section="trips"]').getAttribute('aria-expanded'), 'true');

    for (const [width, height] of [[1024, 700], [1400, 700]]) {
      await page.setViewportSize({ width, height });
      await settingsPage('Trips');
      await page.getByText('Home is set.').waitFor();
      await settled(page);
      await page.screenshot({ path: join(screenshotsDir, `restart-trips-home-${width}.png`) });
      await settingsPage('Viewing');
      assert.equal(await page.getByRole('radio', { name: 'A separate window' }).isChecked(), true);
      await page.screenshot({ path: join(screenshotsDir, `restart-viewer-choice-${width}.png`) });
    }
    await page.setViewportSize({ width: 1200, height: 800 });
  });

  it('shows the value a cleared or refused box reads as on the Trips page, also when it is the value held', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    // The defaults held: 50 km from home, 25 km a stop, and 0 nights (the reader's unit is miles).
    await page.evaluate(() => {
      const held = JSON.parse(localStorage.getItem('trips'));
      localStorage.setItem('trips', JSON.stringify({ ...held, radiusKm: 50, minNights: 0, stopKm: 25 }));
    });
    await page.reload();
    await page.getByRole('tab', { name: 'Settings' }).click();
    await page.getByRole('navigation', { name: 'Settings pages' }).getByRole('button', { name: 'Trips', exact: true }).click();
    const away = page.getByLabel(/^Distance from home that counts as away/);
    const stop = page.getByLabel(/^Distance within which photos are one stop/);
    const nights = page.getByLabel(/^Fewest nights away that make a trip/);
    await away.waitFor();
    const stored = () => page.evaluate(() => JSON.parse(localStorage.getItem('trips')));
    // Box, what is typed first (null: the value held), what is then typed, what the box shows and what is stored.
    const cases = [
      [away, null, '', '31.1', ['radiusKm', 50]],
      [away, '80', '', '31.1', ['radiusKm', 50]],
      [away, null, '-5', '31.1', ['radiusKm', 50]],
      [stop, null, '', '15.5', ['stopKm', 25]],
      [stop, '40', '', '15.5', ['stopKm', 25]],
      [nights, null, '', '0', ['minNights', 0]],
      [nights, '3', '', '0', ['minNights', 0]],
    ];
    for (const [box, first, typed, shown, [key, value]] of cases) {
      const what = `${key}: ${first ?? 'held'} then ${JSON.stringify(typed)}`;
      if (first !== null) {
        await box.fill(first);
        await box.press('Tab');
        await until(async () => (await stored())[key] !== value, `${what}: the first value stored`);
      }
      await box.fill(typed);
      await box.press('Tab');
      await until(async () => (await stored())[key] === value, `${what}: stored`);
      assert.equal(await box.inputValue(), shown, what);
    }
    // Every box was cleared last: each shows what it reads as.
    for (const [width, height] of [[1024, 700], [1400, 700]]) {
      await page.setViewportSize({ width, height });
      await stop.scrollIntoViewIfNeeded();
      await settled(page);
      await page.screenshot({ path: join(screenshotsDir, `trips-cleared-${width}.png`) });
    }
    await page.setViewportSize({ width: 1200, height: 800 });
  });

  it('says "Map unavailable" over the pin when no map tile comes', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    const own = await browser.context.newPage();
    try {
      await own.route(/\/moxel\/tile\//, (route) => route.fulfill({ status: 502, body: '' }));
      await own.setViewportSize({ width: 1024, height: 700 });
      await own.goto(url);
      // The topmost thing at the middle of the note is the note itself, not the pin or a map pane.
      const onTop = (note) =>
        note.evaluate((el) => {
          // A note lets clicks through to the map: for the look-up it takes them for a moment.
          const was = el.style.pointerEvents;
          el.style.pointerEvents = 'auto';
          const b = el.getBoundingClientRect();
          const hit = document.elementFromPoint(b.x + b.width / 2, b.y + b.height / 2);
          el.style.pointerEvents = was;
          return hit === el || el.contains(hit);
        });
      // The details pane's small map of a photo with a place.
      await own.locator('button.face[data-position="0"]').click();
      const mini = own.locator('[data-testid="details"] .mini');
      await mini.getByText('Map unavailable').waitFor();
      assert.ok(await onTop(mini.getByText('Map unavailable')), 'the pin covers the note in the details map');
      await shotAtPeoplesSizes(own, 'trips-details-map-unavailable');
      // The Trips page's home map, whose pin stands in its middle.
      await own.getByRole('tab', { name: 'Settings' }).click();
      await own.getByRole('navigation', { name: 'Settings pages' }).getByRole('button', { name: 'Trips' }).click();
      const home = own.locator('.map-wrap');
      await home.getByText('Map unavailable').waitFor();
      assert.ok(await onTop(home.getByText('Map unavailable')), 'the pin covers the note in the home map');
      // The pin stands at the middle of the map, where home is: the note keeps above it.
      const [map, note] = [await home.getByTestId('home-map').boundingBox(), await home.getByText('Map unavailable').boundingBox()];
      assert.ok(note.y + note.height < map.y + map.height / 2 - 12, 'the note stands clear of the pin');
      await shotAtPeoplesSizes(own, 'trips-home-map-unavailable');
    } finally {
      await own.close();
    }
  });

  it('ends on a stop signal with status 0 and nothing from a sanitizer', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    const { code, signal } = await stopMoxel(moxel);
    const log = moxel.stderr.join('');
    assert.equal(code, 0, `moxel ended with ${code ?? signal}: ${log}`);
    assert.doesNotMatch(log, /Sanitizer|runtime error:|threads still running/, log);
  });
});
