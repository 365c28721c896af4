import { afterEach, describe, expect, it, vi } from 'vitest';
import { CommandFailure, MAX_RETRIES, RETRY_DELAY_MS, failureText, withRetry, type Invoke } from '../src/api/call';
import { startNote } from '../src/stores/startNote.svelte';

function failing(texts: string[], answer: unknown = 'ok') {
  const calls: string[] = [];
  const invoke: Invoke = async (name) => {
    calls.push(name);
    const text = texts.shift();
    if (text !== undefined) throw new CommandFailure(text);
    return answer;
  };
  return { calls, invoke };
}

describe('the retrying command call', () => {
  it.each([
    ['state not managed for field `state` on command `list_photos`', true],
    ['State Not Managed', true],
    ['error: STATE NOT MANAGED yet', true],
    ['state not  managed', false],
    ['Moxel had a problem with its photo library data.', false],
    ['not managed', false],
  ])('%j is retried: %s', async (text, retried) => {
    const { calls, invoke } = failing([text]);
    const waits: number[] = [];
    const call = withRetry(invoke, async (ms) => void waits.push(ms));
    if (retried) {
      await expect(call('list_photos', {})).resolves.toBe('ok');
      expect(calls).toHaveLength(2);
      expect(waits).toEqual([RETRY_DELAY_MS]);
    } else {
      await expect(call('list_photos', {})).rejects.toThrow(text);
      expect(calls).toHaveLength(1);
      expect(waits).toEqual([]);
    }
  });

  it('tries 121 times in all, then gives the caller the last failure', async () => {
    const { calls, invoke } = failing(Array(500).fill('state not managed'));
    const waits: number[] = [];
    const call = withRetry(invoke, async (ms) => void waits.push(ms));
    const error = await call('count_photos', {}).catch((e) => e);
    expect(failureText(error)).toBe('state not managed');
    expect(calls).toHaveLength(MAX_RETRIES + 1);
    expect(waits).toHaveLength(MAX_RETRIES);
    expect(waits.every((w) => w === 250)).toBe(true);
  });

  it('waits out an update of the library however long, with its note on the splash', async () => {
    const update = (step: number) =>
      `state not managed for field \`state\` on command \`count_photos\`. Moxel is updating your library for this version (step ${step} of 51). A large library can take a few minutes.`;
    const texts = [...Array.from({ length: 300 }, (_, i) => update(44 + Math.floor(i / 100))), 'state not managed'];
    const { calls, invoke } = failing(texts, 9);
    const notes: (string | null)[] = [];
    const call = withRetry(invoke, async () => void notes.push(startNote.text));
    await expect(call('count_photos', {})).resolves.toBe(9);
    expect(calls).toHaveLength(302);
    expect(notes[0]).toBe('Moxel is updating your library for this version (step 44 of 51). A large library can take a few minutes.');
    expect(notes[299]).toContain('(step 46 of 51)');
    // Once the update is done the start's ordinary wait takes over, and the answer ends the note.
    expect(notes[300]).toBeNull();
    expect(startNote.text).toBeNull();
  });

  it('succeeds on the last allowed attempt', async () => {
    const { calls, invoke } = failing(Array(120).fill('state not managed'), 7);
    const call = withRetry(invoke, async () => {});
    await expect(call('max_photo_id', undefined)).resolves.toBe(7);
    expect(calls).toHaveLength(121);
  });

  it('shows a failure as its text alone', () => {
    expect(failureText(new CommandFailure('Those photos are not in the library any more.'))).toBe(
      'Those photos are not in the library any more.',
    );
    expect(String(new CommandFailure('x'))).toBe('x');
    expect(failureText('plain')).toBe('plain');
  });
});

describe('a program that has gone', () => {
  type Answer = 'refused connection' | number;
  // A fresh command layer over a fetch that answers each request from `answers` in turn.
  async function layerOver(answers: Answer[]) {
    vi.resetModules();
    const sent: string[] = [];
    vi.stubGlobal('fetch', async (url: string) => {
      sent.push(url);
      const answer = answers.shift() ?? 200;
      if (answer === 'refused connection') throw new TypeError('Failed to fetch');
      return new Response(answer === 403 ? 'Forbidden' : '"fine"', { status: answer });
    });
    const layer = await import('../src/api/call');
    return { layer, sent };
  }
  afterEach(() => vi.unstubAllGlobals());

  it.each([
    ['nobody answers at its address', ['refused connection', 'refused connection'] as Answer[]],
    ['a program started there since refuses the page', [403] as Answer[]],
    ['the connection is lost and a new program refuses the question asked again', ['refused connection', 403] as Answer[]],
  ])('when %s, every command answers one sentence and none is sent again', async (_, answers) => {
    const { layer, sent } = await layerOver(answers);
    const heard: string[] = [];
    layer.backEnd.onStop(() => heard.push('stopped'));
    await expect(layer.callCommand('duplicate_status')).rejects.toThrow(layer.STOPPED_SENTENCE);
    const asked = sent.length;
    await expect(layer.callCommand('duplicate_groups', { withSynced: true })).rejects.toThrow('Moxel has stopped. Open it again.');
    await expect(layer.callOnce('is_saver_mode')).rejects.toThrow(layer.STOPPED_SENTENCE);
    expect(sent).toHaveLength(asked);
    expect(heard).toEqual(['stopped']);
    expect(layer.backEnd.stopped).toBe(true);
  });

  it('takes one lost connection for what it is while the program still answers', async () => {
    const { layer, sent } = await layerOver(['refused connection', 200, 200]);
    const error = await layer.callCommand('duplicate_status').catch((e: unknown) => e);
    expect(layer.failureText(error)).toBe('TypeError: Failed to fetch');
    expect(layer.backEnd.stopped).toBe(false);
    await expect(layer.callCommand('duplicate_status')).resolves.toBe('fine');
    expect(sent).toEqual(['/ipc/duplicate_status', '/ipc/is_saver_mode', '/ipc/duplicate_status']);
  });

  it('fails arguments that cannot be sent with their own text, the program still there', async () => {
    const { layer, sent } = await layerOver([]);
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    await expect(layer.callCommand('duplicate_status', cyclic as never)).rejects.toThrow(/circular/i);
    expect(layer.backEnd.stopped).toBe(false);
    expect(sent).toEqual([]);
  });
});
