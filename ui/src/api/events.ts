// Back-end events and the window-to-window events, both from one Server-Sent Events stream.
import { callCommand } from './call';
import type { DeclaredEvents } from './wire.generated';

/** A back-end event declared with its payload record. */
export type DeclaredEvent = keyof DeclaredEvents;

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
  if (source === null && typeof EventSource !== 'undefined') {
    source = new EventSource('/events', { withCredentials: true });
  }
  return source;
}

/**
 * Listens to one named event; the routine returned stops listening. A declared event hands its
 * handler the generated payload type; the window-to-window events and the back end's others name
 * their payload's type themselves.
 */
export function onEvent<N extends DeclaredEvent>(name: N, handler: EventHandler<DeclaredEvents[N]>): Unlisten;
export function onEvent<T = unknown>(name: string, handler: EventHandler<T>): Unlisten;
export function onEvent(name: string, handler: EventHandler): Unlisten {
  let set = handlers.get(name);
  if (!set) handlers.set(name, (set = new Set()));
  set.add(handler);
  const es = stream();
  if (es && !attached.has(name)) {
    attached.add(name);
    es.addEventListener(name, (message) => deliver(name, (message as MessageEvent<string>).data));
  }
  return () => {
    set.delete(handler);
  };
}

/** Sends an event to every window; the back end relays it over each window's stream. */
export function emitEvent(name: string, payload: unknown = null): Promise<void> {
  return callCommand<void>('emit', { event: name, payload });
}
