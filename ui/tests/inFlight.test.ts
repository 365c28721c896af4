import { describe, expect, it } from 'vitest';
import { CommandFailure } from '../src/api/call';
import { InFlight, notesOf, reporting } from '../src/stores/inFlight.svelte';

function gate() {
  let open: () => void = () => {};
  const opened = new Promise<void>((resolve) => (open = resolve));
  return { opened, open };
}

describe('a command in flight', () => {
  it.each([
    { what: 'a command that finishes', fails: null, ok: true, error: 'left as it was' },
    { what: 'a command that fails with a sentence', fails: new CommandFailure('The folder is gone.'), ok: false, error: 'The folder is gone.' },
    { what: 'a command that throws something else', fails: new Error('boom'), ok: false, error: 'Error: boom' },
  ])('is busy while $what runs and idle after it', async ({ fails, ok, error }) => {
    const command = new InFlight();
    command.error = 'left as it was';
    const g = gate();
    const running = command.run(async () => {
      await g.opened;
      if (fails) throw fails;
    });
    expect(command.busy).toBe(true);
    g.open();
    expect(await running).toBe(ok);
    expect(command.busy).toBe(false);
    expect(command.error).toBe(error);
  });

  it('leaves busy alone for an attempt and for a promise whose failure it catches', async () => {
    const command = new InFlight();
    command.busy = true;
    expect(await command.attempt(async () => Promise.reject(new CommandFailure('No answer.')))).toBe(false);
    expect(command.busy).toBe(true);
    expect(command.error).toBe('No answer.');
    await Promise.reject(new CommandFailure('Still no answer.')).catch(command.fail);
    expect(command.error).toBe('Still no answer.');
    expect(command.busy).toBe(true);
  });
});

describe('a failure reported elsewhere', () => {
  it.each([
    { what: 'work that finishes', fails: null, ok: true, reported: [] },
    { what: 'work that fails', fails: new CommandFailure('The folder is gone.'), ok: false, reported: ['The folder is gone.'] },
  ])('hands the sentence of $what to the reporter', async ({ fails, ok, reported }) => {
    const got: string[] = [];
    expect(await reporting((text) => got.push(text), async () => {
      if (fails) throw fails;
    })).toBe(ok);
    expect(got).toEqual(reported);
  });
});

describe('the notes of a command', () => {
  it('are what it answered, or its failure as the one note', async () => {
    expect(await notesOf(async () => ['The desktop picture is back.'])).toEqual(['The desktop picture is back.']);
    expect(await notesOf(async () => Promise.reject(new CommandFailure('The settings service is not there.')))).toEqual([
      'The settings service is not there.',
    ]);
  });
});
