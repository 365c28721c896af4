// Undo scopes: the data scope over the back end's journal and the tools' own scopes.
import { failureText } from '../api/call';
import type { UndoEvent } from '../api/records';
import type { Notices } from './notices.svelte';

/** The labels beside Undo and Redo; null means nothing on that side. */
export interface UndoLabels {
  undo: string | null;
  redo: string | null;
}

const NO_LABELS: UndoLabels = { undo: null, redo: null };

export interface UndoScope {
  readonly id: string;
  /** Replaced whole by each change, so what shows them redraws when the labels it read are replaced. */
  readonly labels: UndoLabels;
  undo(): Promise<void>;
  redo(): Promise<void>;
}

/** The back end's journal: its labels are the ones the journal last reported. */
export class DataScope implements UndoScope {
  readonly id = 'data';
  #labels = $state.raw<UndoLabels>(NO_LABELS);

  constructor(private readonly run: { undo: () => Promise<void>; redo: () => Promise<void> }) {}

  get labels(): UndoLabels {
    return this.#labels;
  }

  undo(): Promise<void> {
    return this.run.undo();
  }

  redo(): Promise<void> {
    return this.run.redo();
  }

  setLabels(undo: string | null, redo: string | null): void {
    this.#labels = { undo, redo };
  }
}

export interface Step {
  label: string;
  undo: () => void | Promise<void>;
  redo: () => void | Promise<void>;
}

export const TOOL_UNDO_LIMIT = 100;

/** A tool's own history: the last `limit` steps, and the steps undone until a new one is pushed. */
export class ToolScope implements UndoScope {
  #undoStack: Step[] = [];
  #redoStack: Step[] = [];
  #labels = $state.raw<UndoLabels>(NO_LABELS);

  constructor(
    readonly id: string,
    private readonly limit = TOOL_UNDO_LIMIT,
  ) {}

  get labels(): UndoLabels {
    return this.#labels;
  }

  push(step: Step): void {
    this.#redoStack = [];
    this.#undoStack = [...this.#undoStack, step].slice(-this.limit);
    this.#publish();
  }

  async undo(): Promise<void> {
    const step = this.#undoStack.at(-1);
    if (!step) return;
    await step.undo();
    this.#undoStack = this.#undoStack.slice(0, -1);
    this.#redoStack = [...this.#redoStack, step];
    this.#publish();
  }

  async redo(): Promise<void> {
    const step = this.#redoStack.at(-1);
    if (!step) return;
    await step.redo();
    this.#redoStack = this.#redoStack.slice(0, -1);
    this.#undoStack = [...this.#undoStack, step].slice(-this.limit);
    this.#publish();
  }

  clear(): void {
    this.#undoStack = [];
    this.#redoStack = [];
    this.#publish();
  }

  #publish(): void {
    this.#labels = { undo: this.#undoStack.at(-1)?.label ?? null, redo: this.#redoStack.at(-1)?.label ?? null };
  }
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
export function committingScope(scope: ToolScope, gesture: { commit(): void }): UndoScope {
  return {
    id: scope.id,
    get labels() {
      return scope.labels;
    },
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

/** Which scope the Undo and Redo buttons act on: the data scope unless a tool installed its own. */
export class UndoScopes {
  // The scope a tool installed; null while the data scope is current.
  #installed = $state.raw<UndoScope | null>(null);

  constructor(readonly data: DataScope) {}

  get current(): UndoScope {
    return this.#installed ?? this.data;
  }

  /** The labels of the current scope, followed as that scope replaces them. */
  get labels(): UndoLabels {
    return this.current.labels;
  }

  install(scope: UndoScope): void {
    this.#installed = scope;
  }

  remove(scope: UndoScope): void {
    if (this.#installed === scope) this.#installed = null;
  }
}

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
    await scopes.current[which]();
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
