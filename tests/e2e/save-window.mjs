// The Save window as a test meets it in every tool: a home folder whose desktop names a Pictures
// folder, and the check that the window offers that folder and opens the shell's folder dialog.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { screenshotsDir, until } from './harness.mjs';
import { standinCalls } from './moxel.mjs';

/** A home folder whose desktop names `Pictures` (inside it) as the Pictures folder. */
export function makeHome(work) {
  const home = join(work, 'home');
  mkdirSync(join(home, '.config'), { recursive: true });
  mkdirSync(join(home, 'Pictures'), { recursive: true });
  writeFileSync(join(home, '.config', 'user-dirs.dirs'), 'XDG_PICTURES_DIR="$HOME/Pictures"\n');
  return { home, env: { HOME: home, XDG_CONFIG_HOME: join(home, '.config'), MOXEL_STANDINS: 'all' } };
}

/**
 * Opens nothing itself: in the Save window `dialog`, checks that Pictures is offered and in force,
 * then that Browse asks the folder dialog (answering `chosen`) and takes its answer.
 */
export async function checkSaveWindow(page, dialog, { data, pictures, chosen, shot }) {
  const picturesChoice = dialog.getByRole('radio', { name: 'Pictures' });
  await until(() => picturesChoice.isEnabled(), 'the Pictures folder is known');
  const folderRow = dialog.locator('.folder');
  writeFileSync(join(data, 'standin-chooser.txt'), `${chosen}\n`);
  const asked = standinCalls(data).filter((c) => c.facility === 'chooser').length;
  await picturesChoice.check();
  assert.equal(await folderRow.textContent(), pictures);
  await dialog.getByRole('button', { name: 'Browse' }).click();
  await until(async () => (await folderRow.textContent()) === chosen, 'the folder chosen in the dialog is in force');
  assert.ok(await dialog.getByRole('radio', { name: 'Somewhere else' }).isChecked());
  assert.equal(await dialog.getByRole('textbox', { name: 'Choose a folder to save in' }).count(), 0, 'no path to type');
  const calls = standinCalls(data).filter((c) => c.facility === 'chooser');
  assert.equal(calls.length, asked + 1);
  assert.equal(calls.at(-1).call, 'folder');
  assert.equal(calls.at(-1).arguments[0], 'Choose a folder to save in');
  await page.screenshot({ path: join(screenshotsDir, shot) });
  await picturesChoice.check();
}
