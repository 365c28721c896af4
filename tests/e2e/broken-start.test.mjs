// A program that ends at once must not leave the browser tests green: under CI every test of a file
// whose program gave no ready line fails with the reason; outside CI it skips with it.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { chmodSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { cannotRun, distBuilt } from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const skip = cannotRun(!distBuilt() ? 'ui/dist is not built' : false);

// Runs the full-stack file against a `moxel` that prints an error and exits with 3.
function runWithBrokenProgram(ci) {
  const work = mkdtempSync(join(tmpdir(), 'moxel-broken-'));
  try {
    const broken = join(work, 'moxel');
    writeFileSync(broken, '#!/bin/sh\necho "moxel: could not start" >&2\nexit 3\n');
    chmodSync(broken, 0o755);
    const env = { ...process.env, MOXEL_BIN: broken, CI: ci };
    // The inner run is a test run of its own, not a part of this one.
    delete env.NODE_TEST_CONTEXT;
    const run = spawnSync(process.execPath, ['--test', join(here, 'fullstack.test.mjs')], { env, encoding: 'utf8' });
    return { status: run.status, output: run.stdout + run.stderr };
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
}

describe('a program that ends at start', { skip }, () => {
  it('fails every browser test under CI and names the reason', () => {
    const { status, output } = runWithBrokenProgram('true');
    assert.notEqual(status, 0, output);
    assert.match(output, /cannot run, which fails it under CI/);
    assert.match(output, /moxel ended with 3/);
    assert.match(output, /could not start/);
    assert.match(output, /# pass 0/);
  });

  it('skips them with the reason outside CI', () => {
    const { status, output } = runWithBrokenProgram('');
    assert.equal(status, 0, output);
    assert.match(output, /# fail 0/);
    assert.match(output, /# pass 0/);
    assert.match(output, /moxel ended with 3/);
  });
});
