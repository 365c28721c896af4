// The one way the front end calls a back-end command.
import type { DeclaredCommands, UndeclaredCommand } from './wire.generated';
import { startNote } from '../stores/startNote.svelte';

export type CommandArgs = Record<string, unknown>;

/** A command declared with its argument and answer records; its calls are checked against them. */
export type DeclaredCommand = keyof DeclaredCommands;
export type CommandName = DeclaredCommand | UndeclaredCommand;
export type ArgsOf<N extends DeclaredCommand> = DeclaredCommands[N]['args'];
export type AnswerOf<N extends DeclaredCommand> = DeclaredCommands[N]['answer'];
// The arguments may be left out when every one of them may.
type ArgsParam<N extends DeclaredCommand> = Record<string, never> extends ArgsOf<N> ? [args?: ArgsOf<N>] : [args: ArgsOf<N>];

/** A command's failure: its text is exactly what the back end answered. */
export class CommandFailure extends Error {
  constructor(text: string) {
    super(text);
    this.name = 'CommandFailure';
  }
  override toString(): string {
    return this.message;
  }
}

/** The text of any failure, as shown to the user. */
export function failureText(error: unknown): string {
  if (error instanceof CommandFailure) return error.message;
  return String(error);
}

export const RETRY_DELAY_MS = 250;
export const MAX_RETRIES = 120;

const notManaged = /state not managed/i;

export function isNotManaged(text: string): boolean {
  return notManaged.test(text);
}

export type Invoke = (name: string, args: CommandArgs | undefined) => Promise<unknown>;
export type Sleep = (ms: number) => Promise<void>;

const timerSleep: Sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/**
 * Wraps one attempt in the start-up retry: the back end opens the window before its
 * state exists, and commands answer "state not managed" until then.
 */
export function withRetry(invoke: Invoke, sleep: Sleep = timerSleep): Invoke {
  return async (name, args) => {
    // The waits while the library is being updated do not count: an update of a large library
    // may take longer than the start's half a minute, and the splash says how far it has come.
    for (let attempt = 0; ; ) {
      try {
        const answer = await invoke(name, args);
        startNote.text = null;
        return answer;
      } catch (error) {
        const text = failureText(error);
        if (!isNotManaged(text)) throw error;
        const note = libraryUpdateNote(text);
        startNote.text = note;
        if (note === null && attempt++ >= MAX_RETRIES) throw error;
      }
      await sleep(RETRY_DELAY_MS);
    }
  };
}

const updating = /Moxel is updating your library.*$/s;

/** The sentences of a start's answer that say the library is being updated, if it says so. */
export function libraryUpdateNote(text: string): string | null {
  return updating.exec(text)?.[0] ?? null;
}

async function failureFrom(response: Response): Promise<CommandFailure> {
  const body = await response.text().catch(() => '');
  try {
    const parsed: unknown = JSON.parse(body);
    return new CommandFailure(typeof parsed === 'string' ? parsed : body);
  } catch {
    return new CommandFailure(body || `${response.status} ${response.statusText}`.trim());
  }
}

async function resultFrom(response: Response): Promise<unknown> {
  if (!response.ok) throw await failureFrom(response);
  const body = await response.text();
  return body === '' ? null : JSON.parse(body);
}

// The browser keeps few connections per host and the event stream holds one; the
// listing the user waits for goes ahead of status reads queued beside it.
const URGENT = new Set(['max_photo_id', 'count_photos', 'list_day_groups', 'list_photos', 'is_saver_mode']);

// Window commands act on the window that calls them; the pop-out viewer's page says it is that one.
const windowLabel = () =>
  typeof location !== 'undefined' && new URLSearchParams(location.search).get('viewer') === '1' ? 'viewer' : 'main';

/** What every command answers once the program that served this page has gone. */
export const STOPPED_SENTENCE = 'Moxel has stopped. Open it again.';

/**
 * Whether the program that served this page has gone: a command found nobody at its address, or
 * a program started there since refused this page's session (403: its cookie belongs to the one
 * that went). From then on no command is sent: the page's polls would only fail again.
 */
class BackEndPresence {
  #stopped = false;
  #listeners = new Set<() => void>();

  get stopped(): boolean {
    return this.#stopped;
  }

  /** Marks the program gone; the listeners hear it once. */
  stop(): void {
    if (this.#stopped) return;
    this.#stopped = true;
    for (const listener of [...this.#listeners]) listener();
  }

  /** Runs `listener` when the program goes (at once when it has); answers the routine that stops listening. */
  onStop(listener: () => void): () => void {
    if (this.#stopped) {
      listener();
      return () => {};
    }
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  }
}
export const backEnd = new BackEndPresence();

const FORBIDDEN = 403;

/**
 * One POST of a command: the page is same-origin and carries the session cookie. Arguments that
 * cannot be sent fail with their own text; a request nobody answers means the program has gone.
 */
async function post(name: string, init: () => RequestInit): Promise<unknown> {
  if (backEnd.stopped) throw new CommandFailure(STOPPED_SENTENCE);
  let request: RequestInit;
  try {
    request = init();
  } catch (error) {
    throw new CommandFailure(failureText(error));
  }
  const headers = { ...(request.headers as Record<string, string>), 'X-Moxel-Window': windowLabel() };
  let response: Response;
  try {
    response = await fetch(`/ipc/${encodeURIComponent(name)}`, { ...request, headers, method: 'POST', credentials: 'same-origin' });
  } catch (error) {
    // One lost connection is not a program gone: a question that changes nothing asks again.
    if (await answersNoMore()) throw stoppedFailure();
    throw new CommandFailure(failureText(error));
  }
  if (response.status === FORBIDDEN) throw stoppedFailure();
  return resultFrom(response);
}

function stoppedFailure(): CommandFailure {
  backEnd.stop();
  return new CommandFailure(STOPPED_SENTENCE);
}

/** Whether the program at this page's address is gone: nobody answers, or a new one refuses the page. */
async function answersNoMore(): Promise<boolean> {
  try {
    const probe = await fetch('/ipc/is_saver_mode', { method: 'POST', credentials: 'same-origin', body: '{}' });
    return probe.status === FORBIDDEN;
  } catch {
    return true;
  }
}

/** One attempt over HTTP. */
export const httpInvoke: Invoke = async (name, args) =>
  post(
    name,
    () =>
      ({
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(args ?? {}),
        priority: URGENT.has(name) ? 'high' : 'low',
      }) as RequestInit,
  );

const retrying: Invoke = withRetry(httpInvoke);

/**
 * Calls a command and answers its result, retrying while the back end is starting. A declared
 * command takes and answers its generated types; any other names its answer's type itself.
 */
export function callCommand<N extends DeclaredCommand>(name: N, ...args: ArgsParam<N>): Promise<AnswerOf<N>>;
export function callCommand<T = unknown>(name: UndeclaredCommand, args?: CommandArgs): Promise<T>;
export function callCommand(name: CommandName, args?: CommandArgs): Promise<unknown> {
  return retrying(name, args);
}

/** One attempt without the retry; for questions that need no application state. */
export function callOnce<N extends DeclaredCommand>(name: N, ...args: ArgsParam<N>): Promise<AnswerOf<N>>;
export function callOnce<T = unknown>(name: UndeclaredCommand, args?: CommandArgs): Promise<T>;
export function callOnce(name: CommandName, args?: CommandArgs): Promise<unknown> {
  return httpInvoke(name, args);
}

/** A command whose input is raw bytes, with its values in request headers. */
export function callWithBody<N extends DeclaredCommand>(
  name: N,
  body: Uint8Array,
  headers: Record<string, string>,
): Promise<AnswerOf<N>>;
export function callWithBody<T = unknown>(
  name: UndeclaredCommand,
  body: Uint8Array,
  headers: Record<string, string>,
): Promise<T>;
export function callWithBody(name: CommandName, body: Uint8Array, headers: Record<string, string>): Promise<unknown> {
  const once: Invoke = () =>
    post(name, () => ({ headers: { 'Content-Type': 'application/octet-stream', ...headers }, body: body as BodyInit }));
  return withRetry(once)(name, undefined);
}
