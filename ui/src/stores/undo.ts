// Undo scopes: the data scope over the back end's journal and the tools' own scopes.
import { derived, get, writable, type Readable } from 'svelte/store';
import { failureText } from '../api/call';
import type { UndoEvent } from '../api/records';
import type { Notices } from './notices.svelte';

export interface UndoScope {
  id: string;
  /** The labels beside Undo and Redo; null means nothing on that side. */
  labels: Readable<{ undo: string | null; redo: string | null }>;
  undo(): Promise<void>;
  redo(): Promise<void>;
}

export interface DataScope extends UndoScope {
  setLabels(undo: string | null, redo: string | null): void;
}

export function createDataScope(run: { undo: () => Promise<void>; redo: () => Promise<void> }): DataScope {
  const labels = writable<{ undo: string | null; redo: string | null }>({ undo: null, redo: null });
  return {
    id: 'data',
    labels,
    undo: run.undo,
    redo: run.redo,
    setLabels: (undo, redo) => labels.set({ undo, redo }),
  };
}

export interface Step {
  label: string;
  undo: () => void | Promise<void>;
  redo: () => void | Promise<void>;
}

export const TOOL_UNDO_LIMIT = 100;

export interface ToolScope extends UndoScope {
  push(step: Step): void;
  clear(): void;
}

export function createToolScope(id: string, limit = TOOL_UNDO_LIMIT): ToolScope {
  let undoStack: Step[] = [];
  let redoStack: Step[] = [];
  const labels = writable<{ undo: string | null; redo: string | null }>({ undo: null, redo: null });
  const publish = () =>
    labels.set({ undo: undoStack.at(-1)?.label ?? null, redo: redoStack.at(-1)?.label ?? null });
  return {
    id,
    labels,
    push(step) {
      redoStack = [];
      undoStack = [...undoStack, step].slice(-limit);
      publish();
    },
    async undo() {
      const step = undoStack.at(-1);
      if (!step) return;
      await step.undo();
      undoStack = undoStack.slice(0, -1);
      redoStack = [...redoStack, step];
      publish();
    },
    async redo() {
      const step = redoStack.at(-1);
      if (!step) return;
      await step.redo();
      redoStack = redoStack.slice(0, -1);
      undoStack = [...undoStack, step].slice(-limit);
      publish();
    },
    clear() {
      undoStack = [];
      redoStack = [];
      publish();
    },
  };
}

/** A tool's history of one document, stepping between committed copies. */
export function createDocumentHistory<D>(
  scope: ToolScope,
  doc: { read: () => D; write: (d: D) => void; equal: (a: D, b: D) => boolean },
) {
  let remembered = doc.read();
  const write = (d: D) => {
    doc.write(d);
    remembered = d;
  };
  return {
    commit(label: string) {
      const now = doc.read();
      if (doc.equal(now, remembered)) return;
      const before = remembered;
      scope.push({ label, undo: () => write(before), redo: () => write(now) });
      remembered = now;
    },
    reset() {
      remembered = doc.read();
      scope.clear();
    },
    rebase() {
      remembered = doc.read();
    },
  };
}

export const GESTURE_QUIET_MS = 350;

/** Groups the many small changes of one drag or slider movement into one step. */
export function createGestureBatcher(history: { commit(label: string): void }, defaultLabel: string) {
  let pending = defaultLabel;
  let down = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const stop = () => {
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
  };
  const commit = (label?: string) => {
    stop();
    history.commit(label ?? pending);
    pending = defaultLabel;
  };
  return {
    name(label: string) {
      pending = label;
    },
    changed() {
      stop();
      if (!down) timer = setTimeout(() => commit(), GESTURE_QUIET_MS);
    },
    pointer(isDown: boolean) {
      down = isDown;
      if (!isDown) setTimeout(() => commit(), 0);
    },
    commit,
    stop,
  };
}

/**
 * A tool's scope as the main window's Undo and Redo see it: each first commits what the gesture
 * still holds back, so that a change made a moment ago is a step of its own and the one undone.
 */
export function committingScope(scope: ToolScope, gesture: { commit(): void }): ToolScope {
  return {
    ...scope,
    undo: async () => {
      gesture.commit();
      await scope.undo();
    },
    redo: async () => {
      gesture.commit();
      await scope.redo();
    },
  };
}

/** Which scope the Undo and Redo buttons act on. */
export function createUndoScopes(data: DataScope) {
  const current = writable<UndoScope>(data);
  const labels = derived(current, (scope, set) => scope.labels.subscribe(set), { undo: null, redo: null } as {
    undo: string | null;
    redo: string | null;
  });
  return {
    current,
    labels,
    data,
    install(scope: UndoScope) {
      current.set(scope);
    },
    remove(scope: UndoScope) {
      if (get(current) === scope) current.set(data);
    },
  };
}

export type UndoScopes = ReturnType<typeof createUndoScopes>;

/**
 * For a tool's effect: the tool's scope is the current one while the tool is active, and stops
 * being current when it is not or when the tool goes away (the clean-up answered).
 */
export function currentWhileActive(scopes: UndoScopes | undefined, scope: UndoScope, active: boolean) {
  if (!scopes) return undefined;
  if (active) scopes.install(scope);
  else scopes.remove(scope);
  return () => scopes.remove(scope);
}

/** Runs Undo or Redo on the current scope; a failure becomes the "undo-failed" notice. */
export async function runUndo(scopes: UndoScopes, store: Notices, which: 'undo' | 'redo'): Promise<void> {
  store.clear('undo-failed');
  try {
    await get(scopes.current)[which]();
  } catch (error) {
    store.show({ key: 'undo-failed', kind: 'problem', text: failureText(error).replace(/^Error:\s*/, '') });
  }
}

export interface TableWatch {
  tables: string[];
  refresh: () => void;
}

/** Views that re-read what they show after an undo or redo touched their tables. */
export function createTableWatches() {
  let watches: TableWatch[] = [];
  return {
    watch(tables: string[], refresh: () => void): () => void {
      const w = { tables, refresh };
      watches = [...watches, w];
      return () => {
        watches = watches.filter((x) => x !== w);
      };
    },
    onUndoEvent(event: UndoEvent, data: DataScope): void {
      data.setLabels(event.state?.undo ?? null, event.state?.redo ?? null);
      if (event.what !== 'undone' && event.what !== 'redone') return;
      const touched = new Set(event.tables ?? []);
      for (const w of [...watches]) {
        if (w.tables.some((t) => touched.has(t))) w.refresh();
      }
    },
  };
}
