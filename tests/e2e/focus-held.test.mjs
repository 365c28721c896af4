// Where focus is after the everyday steps of a first hour, on the real back end: each dialog opens on
// its first field, so the keys typed go into it, and each action that takes its control away (a
// popup that closes, a chip or a card that goes, a step of the viewer, a player that ends) leaves
// focus on what took the control's place, the next item or the list, never on the page's body.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { cannotRun, distBuilt, screenshotsDir, settled, skipOrFail, until } from './harness.mjs';
import { endSession, installTestModels, ipc, makeFacePictures, moxelBinary, oneGroupOfFaces, scanFolders, startSession, unstartedSession } from './moxel.mjs';

const skip = cannotRun(!distBuilt() ? 'ui/dist is not built' : !moxelBinary ? 'the moxel program is not built' : false);

// The test face model finds one face at the same place of every picture and describes it by its
// colours, so pictures of one colour are one group of faces; half of them are made a second person.
const PICTURES = 6;

describe('focus after everyday actions', { skip }, () => {
  let { work, moxel, url, notReady, browser, page } = unstartedSession();

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'moxel-focus-held-'));
    const pictures = join(work, 'Pictures');
    makeFacePictures(pictures, PICTURES);
    const data = join(work, 'data');
    ({ moxel, url, notReady, browser } = await startSession(data, { env: { ...installTestModels(data), MOXEL_STANDINS: 'all' } }));
    mkdirSync(screenshotsDir, { recursive: true });
    if (!url) return;
    page = await browser.context.newPage();
    await page.setViewportSize({ width: 1024, height: 700 });
    await page.goto(url);
    await scanFolders(page, [pictures], PICTURES);
    await until(async () => {
      const s = (await ipc(page, 'analysis_status')).body;
      return s.models === 'ready' && s.total > 0 && s.done >= s.total;
    }, 'the pictures analysed', 120_000);
    const group = await oneGroupOfFaces(page, PICTURES);
    assert.equal((await ipc(page, 'rename_person', { id: group.id, name: 'Ada Lovelace' })).status, 200);
    const faces = (await ipc(page, 'faces_of_person', { personId: group.id, offset: 0, limit: PICTURES, order: 'best' })).body;
    const split = await ipc(page, 'new_person_from_faces', { faceIds: faces.slice(0, PICTURES / 2).map((f) => f.id), name: 'Bea Smith' });
    assert.equal(split.status, 200, JSON.stringify(split.body));
    assert.equal((await ipc(page, 'pick_many', { ids: (await ipc(page, 'list_photos', { offset: 0, limit: 10 })).body.map((p) => p.id) })).status, 200);
    await page.reload();
    await until(async () => (await page.textContent('[data-testid="count"]').catch(() => '')) === `${PICTURES} items`, 'Browse shows the library', 30_000);
  });

  after(() => endSession({ page, browser, moxel, work }));

  const tab = (name) => page.getByRole('tab', { name, exact: true });
  const tool = (name) => page.getByRole('navigation', { name: 'Tools' }).getByRole('button', { name, exact: true });
  const named = (name) => page.getByRole('dialog', { name, exact: true });
  const cell = (position) => page.locator(`button.face[data-position="${position}"]`);
  const people = () => page.getByTestId('people-tab');
  const describeFocus = () =>
    page.evaluate(() => {
      const a = document.activeElement;
      if (!a || a === document.body) return 'the page body';
      return `${a.tagName.toLowerCase()} "${(a.getAttribute('aria-label') ?? a.textContent ?? '').trim().slice(0, 50)}"`;
    });

  // Each row: what the user does, and the control that holds focus after it (with `within`, a
  // control inside it). In the order listed: a row starts where the one before left the page.
  const ROWS = [
    {
      what: 'New slideshow… opens on the name field',
      act: async () => {
        await tab('Create').click();
        await tool('Slideshow').click();
        await page.getByRole('button', { name: 'New slideshow…' }).focus();
        await page.keyboard.press('Enter');
      },
      holder: () => named('New slideshow').getByRole('textbox', { name: 'Name' }),
    },
    {
      what: 'a name with a space typed in New slideshow stays in its field',
      act: () => page.keyboard.type('Summer trip'),
      holder: () => named('New slideshow').getByRole('textbox', { name: 'Name' }),
      check: async () => assert.equal(await named('New slideshow').getByRole('textbox', { name: 'Name' }).inputValue(), 'Summer trip'),
      shot: 'focus-held-new-slideshow.png',
    },
    {
      what: 'Enter in the name creates the slideshow and leaves focus on it in the list',
      act: () => page.keyboard.press('Enter'),
      holder: () => page.getByRole('combobox', { name: 'Slideshow' }),
      check: async () => assert.match(await page.getByRole('combobox', { name: 'Slideshow' }).evaluate((s) => s.selectedOptions[0]?.textContent ?? ''), /Summer trip/),
    },
    {
      what: 'New slideshow from its + button, then Create, gives focus back to the +',
      act: async () => {
        await page.getByRole('button', { name: 'New slideshow', exact: true }).focus();
        await page.keyboard.press('Enter');
        await named('New slideshow').waitFor();
        await page.keyboard.type('Autumn walk');
        await named('New slideshow').getByRole('button', { name: 'Create', exact: true }).click();
        await named('New slideshow').waitFor({ state: 'detached' });
        // The window closes before the list is read again: the next row renames the new one.
        const shown = () => page.getByRole('combobox', { name: 'Slideshow' }).evaluate((s) => s.selectedOptions[0]?.textContent ?? '');
        await until(async () => (await shown()) === 'Autumn walk', 'the new slideshow shown in the list');
      },
      holder: () => page.getByRole('button', { name: 'New slideshow', exact: true }),
    },
    {
      what: 'Rename… opens on the name field, its name selected',
      act: async () => {
        await page.getByRole('button', { name: 'More', exact: true }).click();
        await page.getByRole('menuitem', { name: 'Rename…' }).click();
      },
      holder: () => named('Rename slideshow').getByRole('textbox', { name: 'Name' }),
      check: async () =>
        assert.equal(
          await named('Rename slideshow').getByRole('textbox', { name: 'Name' }).evaluate((f) => f.value.slice(f.selectionStart, f.selectionEnd)),
          'Autumn walk',
        ),
    },
    {
      what: 'Escape in Rename slideshow gives focus back to More',
      act: () => page.keyboard.press('Escape'),
      holder: () => page.getByRole('button', { name: 'More', exact: true }),
    },
    {
      what: 'Duplicate in the More menu closes the menu and leaves focus on More',
      act: async () => {
        await page.getByRole('button', { name: 'More', exact: true }).press('Enter');
        await page.getByRole('menuitem', { name: 'Duplicate' }).press('Enter');
        await page.getByRole('menuitem', { name: 'Duplicate' }).waitFor({ state: 'detached' });
      },
      holder: () => page.getByRole('button', { name: 'More', exact: true }),
    },
    {
      what: "Escape after a slideshow played in Moxel's window gives focus back to Play",
      act: async () => {
        const play = page.locator('.slideshow-tool').getByRole('button', { name: 'Play', exact: true });
        await until(() => play.isEnabled(), 'the slideshow holds the picked photos');
        await play.click();
        const dialog = named('Play slideshow');
        await dialog.getByRole('radio', { name: "Moxel's window" }).check();
        await dialog.getByRole('button', { name: 'Play', exact: true }).click();
        await page.getByTestId('slide').first().waitFor();
        await page.keyboard.press('Escape');
        await page.getByTestId('slide').first().waitFor({ state: 'detached' });
      },
      holder: () => page.locator('.slideshow-tool').getByRole('button', { name: 'Play', exact: true }),
    },
    {
      what: 'Enter in the tag field adds the tag and leaves focus on Add a tag',
      act: async () => {
        await tab('Browse').click();
        await cell(0).click();
        await page.getByTestId('details').waitFor();
        await page.getByRole('button', { name: 'Add a tag', exact: true }).click();
        const field = page.getByRole('textbox', { name: 'Find or create a tag' });
        await field.fill('Holiday');
        await field.press('Enter');
        await page.getByTestId('details-tags').getByText('Holiday').waitFor();
      },
      holder: () => page.getByRole('button', { name: 'Add a tag', exact: true }),
      shot: 'focus-held-tag-added.png',
    },
    {
      what: "the tag's ✕ takes it off and leaves focus on Add a tag, the control after it",
      act: async () => {
        await page.getByRole('button', { name: 'Take Holiday off this photo' }).focus();
        await page.keyboard.press('Enter');
        await page.getByTestId('details-tags').getByText('Holiday').waitFor({ state: 'detached' });
      },
      holder: () => page.getByRole('button', { name: 'Add a tag', exact: true }),
    },
    {
      what: 'Escape in the tag field closes it and leaves focus on Add a tag',
      act: async () => {
        await page.getByRole('button', { name: 'Add a tag', exact: true }).press('Enter');
        await page.getByRole('textbox', { name: 'Find or create a tag' }).press('Escape');
        await page.getByRole('textbox', { name: 'Find or create a tag' }).waitFor({ state: 'detached' });
      },
      holder: () => page.getByRole('button', { name: 'Add a tag', exact: true }),
    },
    {
      what: '→ in the viewer steps on and keeps focus on the viewer',
      act: async () => {
        await cell(0).focus();
        await page.keyboard.press('Enter');
        await page.getByTestId('viewer').waitFor();
        await page.keyboard.press('ArrowRight');
        await page.getByTestId('viewer').getByText('2 / 6').waitFor();
      },
      holder: () => page.getByTestId('viewer'),
    },
    {
      what: 'Next pressed with Enter steps on and keeps focus on the viewer',
      act: async () => {
        const next = page.getByTestId('viewer').getByRole('button', { name: 'Next', exact: true });
        await next.focus();
        await page.keyboard.press('Enter');
        await page.getByTestId('viewer').getByText('3 / 6').waitFor();
      },
      holder: () => page.getByTestId('viewer'),
    },
    {
      what: '← in the viewer steps back and keeps focus on the viewer',
      act: async () => {
        await page.keyboard.press('ArrowLeft');
        await page.getByTestId('viewer').getByText('2 / 6').waitFor();
      },
      holder: () => page.getByTestId('viewer'),
      shot: 'focus-held-viewer-step.png',
    },
    {
      what: 'clearing the Found chip leaves focus on the search box it came from',
      act: async () => {
        await page.keyboard.press('Escape');
        await page.getByTestId('viewer').waitFor({ state: 'detached' });
        const box = page.getByRole('searchbox', { name: 'Search photos by what they show' });
        await box.fill('a red sunset');
        const answer = page.waitForResponse((r) => r.url().endsWith('/ipc/search_photos'));
        await box.press('Enter');
        assert.equal((await answer).status(), 200);
        const clear = page.getByRole('button', { name: 'Clear the found photos' });
        await clear.focus();
        await page.keyboard.press('Enter');
        await clear.waitFor({ state: 'detached' });
      },
      holder: () => page.getByRole('searchbox', { name: 'Search photos by what they show' }),
    },
    {
      what: 'a rename with Enter leaves focus on the Rename button that takes the field’s place',
      act: async () => {
        await tab('People').click();
        await people().getByRole('tab', { name: /^Named/ }).click();
        const card = people().getByTestId('person-card').filter({ hasText: 'Ada Lovelace' });
        await card.getByRole('button', { name: 'Rename' }).click();
        await page.keyboard.type('Ada King');
        await page.keyboard.press('Enter');
        await people().getByTestId('person-card').filter({ hasText: 'Ada King' }).waitFor();
      },
      holder: () => people().getByTestId('person-card').filter({ hasText: 'Ada King' }).getByRole('button', { name: 'Rename' }),
    },
    {
      what: 'a rename that merges two people leaves focus on the card that stays',
      act: async () => {
        const card = people().getByTestId('person-card').filter({ hasText: 'Bea Smith' });
        await card.getByRole('button', { name: 'Rename' }).click();
        await page.keyboard.press('Control+a');
        await page.keyboard.type('Ada King');
        await page.keyboard.press('Enter');
        await card.waitFor({ state: 'detached' });
        await until(async () => (await people().getByTestId('person-card').count()) === 1, 'one card left');
      },
      holder: () => people().getByTestId('person-card').first(),
      within: true,
      shot: 'focus-held-people-merged.png',
    },
  ];

  it('leaves focus on the expected control after each dialog and action, never on the body', async (t) => {
    if (!url) return skipOrFail(t, `the program gave no ready line: ${notReady}`);
    const failures = [];
    for (const row of ROWS) {
      try {
        await row.act();
        await settled(page);
        const holder = row.holder();
        const holds = (el, within) => (within ? el !== document.activeElement && el.contains(document.activeElement) : el === document.activeElement);
        await until(() => holder.evaluate(holds, row.within === true).catch(() => false), row.what).catch(async () =>
          assert.fail(`focus is on ${await describeFocus()}`),
        );
        await row.check?.();
        if (row.shot) await page.screenshot({ path: join(screenshotsDir, row.shot) });
      } catch (error) {
        failures.push(`${row.what}: ${error.message.split('\n')[0]}`);
        await page.screenshot({ path: join(screenshotsDir, 'focus-held-failed.png') }).catch(() => {});
        // The next row starts from the page as a user would find it: no window left open.
        for (let i = 0; i < 3 && (await page.locator('[role="dialog"][aria-modal="true"], [data-testid="viewer"], [data-testid="slide"]').count()) > 0; i++)
          await page.keyboard.press('Escape');
      }
    }
    assert.deepEqual(failures, []);
  });
});
