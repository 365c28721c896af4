// The program's command line as a person first tries it: --help and --version answer and end
// without starting anything or making a data folder, and a misspelt option is refused with the usage.
// A test run's stand-in for an outside service that names an address the program does not go to
// stops the start with a sentence naming the variable, where it used to reach the real service.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { moxelBinary } from './moxel.mjs';

const skip = !moxelBinary && process.env.CI !== 'true' ? 'the moxel program is not built' : false;

describe('command line', { skip }, () => {
  it('answers --help, --version and an unknown option without making a data folder', () => {
    assert.ok(moxelBinary, 'the moxel program is built');
    const cases = [
      { args: ['--help'], status: 0, out: /^Usage: moxel \[--headless\]/, err: /^$/ },
      { args: ['-h'], status: 0, out: /--data-dir FOLDER/, err: /^$/ },
      { args: ['--version'], status: 0, out: /^Moxel \d+\.\d+\.\d+\n$/, err: /^$/ },
      { args: ['--headless', '--version'], status: 0, out: /^Moxel \d+\.\d+\.\d+\n$/, err: /^$/ },
      { args: ['--hepl'], status: 2, out: /^$/, err: /unknown option --hepl[\s\S]*Usage: moxel/ },
      { args: ['--port'], status: 2, out: /^$/, err: /needs a value[\s\S]*Usage: moxel/ },
    ];
    for (const c of cases) {
      const home = mkdtempSync(join(tmpdir(), 'moxel-cli-'));
      try {
        const env = { ...process.env, HOME: home, XDG_DATA_HOME: join(home, 'data'), XDG_RUNTIME_DIR: join(home, 'run') };
        delete env.MOXEL_DATA_DIR;
        delete env.LOCALAPPDATA;
        // A run that started the program would not end by itself: the time limit only ends a failing test.
        const run = spawnSync(moxelBinary, c.args, { env, encoding: 'utf8', timeout: 60_000 });
        const what = `moxel ${c.args.join(' ')}`;
        assert.equal(run.signal, null, `${what} ended by itself`);
        assert.equal(run.status, c.status, `${what}: ${run.stderr}`);
        assert.match(run.stdout, c.out, what);
        assert.match(run.stderr, c.err, what);
        assert.deepEqual(readdirSync(home), [], `${what} made nothing in the home folder`);
        assert.equal(existsSync(join(home, 'data')), false);
      } finally {
        rmSync(home, { recursive: true, force: true });
      }
    }
  });

  it('refuses to start when a stand-in address is one it does not go to', () => {
    assert.ok(moxelBinary, 'the moxel program is built');
    // Set but empty, it is no address either: the built-in one, the real service, is never taken for it.
    const refused = [
      'http://localhostx:8123/v1/ask',
      'http://127.0.0.2:8123/v1/ask',
      'ftp://127.0.0.1/v1/ask',
      '',
      'http://127.0.0.1:99999/',
    ];
    for (const value of refused) {
      const home = mkdtempSync(join(tmpdir(), 'moxel-refused-'));
      try {
        const env = {
          ...process.env,
          HOME: home,
          MOXEL_DATA_DIR: join(home, 'data'),
          XDG_RUNTIME_DIR: join(home, 'run'),
          MOXEL_ASK_URL: value,
        };
        delete env.LOCALAPPDATA;
        const run = spawnSync(moxelBinary, ['--headless'], { env, encoding: 'utf8', timeout: 60_000 });
        const what = `MOXEL_ASK_URL=${value} moxel --headless`;
        assert.equal(run.signal, null, `${what} ended by itself`);
        assert.equal(run.status, 1, `${what}: ${run.stderr}`);
        assert.doesNotMatch(run.stdout, /Moxel is ready/, what);
        assert.match(run.stderr, /Moxel cannot start: MOXEL_ASK_URL is set to an address Moxel does not go to/, what);
        assert.equal(existsSync(join(home, 'data')), false, `${what} made no data folder`);
      } finally {
        rmSync(home, { recursive: true, force: true });
      }
    }
  });
});
