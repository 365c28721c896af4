import { describe, expect, it } from 'vitest';
import { CommandFailure, MAX_RETRIES, RETRY_DELAY_MS, failureText, withRetry, type Invoke } from '../src/api/call';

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
