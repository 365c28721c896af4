// Back-end events and the window-to-window events, both from one Server-Sent Events stream.
import { backEnd, callCommand } from './call';
import type { DeclaredEvents, UndeclaredEvent } from './wire.generated';

/** A back-end event declared with its payload record. */
export type DeclaredEvent = keyof DeclaredEvents;

/**
 * The events the windows send each other through `emit`. Their payloads come from another page,
 * so their handlers take them as `unknown` and check them (see viewer/popoutLink.ts).
 */
export type WindowEvent = 'viewer-show' | 'viewer-close' | 'viewer-ready' | 'viewer-closed' | 'viewer-picked' | 'viewer-moved';

export type EventName = DeclaredEvent | WindowEvent | UndeclaredEvent;
/** What a handler of the event is handed: the declared record, or `unknown` for the others. */
export type PayloadOf<N extends EventName> = N extends DeclaredEvent ? DeclaredEvents[N] : unknown;

export type EventHandler<T = unknown> = (payload: T) => void;
export type Unlisten = () => void;

let source: EventSource | null = null;
const handlers = new Map<string, Set<EventHandler>>();
const attached = new Set<string>();

function deliver(name: string, data: string): void {
  let payload: unknown = null;
  if (data !== '') {
    try {
      payload = JSON.parse(data);
    } catch {
      payload = data;
    }
  }
  for (const handler of [...(handlers.get(name) ?? [])]) {
    try {
      handler(payload);
    } catch (error) {
      console.error(`handler of ${name} failed`, error);
    }
  }
}

function stream(): EventSource | null {
  if (source === null && typeof EventSource !== 'undefined' && !backEnd.stopped) {
    const es = new EventSource('/events', { withCredentials: true });
    // The stream gives up only on a refusal (a program started at this address since does not know
    // this page); while nobody answers it keeps trying, until a command finds the program gone.
    es.addEventListener('error', () => {
      if (es.readyState === EventSource.CLOSED) backEnd.stop();
    });
    backEnd.onStop(() => es.close());
    source = es;
  }
  return source;
}

/**
 * Listens to one named event; the routine returned stops listening. A declared event hands its
 * handler the generated payload type, so no caller names a payload type of its own.
 */
export function onEvent<N extends EventName>(name: N, handler: EventHandler<PayloadOf<N>>): Unlisten {
  let set = handlers.get(name);
  if (!set) handlers.set(name, (set = new Set()));
  set.add(handler as EventHandler);
  const es = stream();
  if (es && !attached.has(name)) {
    attached.add(name);
    es.addEventListener(name, (message) => deliver(name, (message as MessageEvent<string>).data));
  }
  return () => {
    set.delete(handler as EventHandler);
  };
}

/**
 * Runs `handler` each time the event stream (re)connects, and at once when it is connected already:
 * an event sent before then never reaches this window, so whoever asks another window to send it
 * something asks from here.
 */
export function onStreamOpen(handler: () => void): Unlisten {
  const es = stream();
  if (!es) return () => {};
  const opened = () => handler();
  es.addEventListener('open', opened);
  if (es.readyState === EventSource.OPEN) handler();
  return () => es.removeEventListener('open', opened);
}

/** Sends an event to every window; the back end relays it over each window's stream. */
export function emitEvent<N extends EventName>(name: N, payload: PayloadOf<N> | null = null): Promise<void> {
  return callCommand('emit', { event: name, payload });
}
