// The import store: the open sources, the drives found and the last progress and outcome of each
// kind of import work, folded in from the back end's events. One for the whole page; started once
// (by the first caller) and kept while the page lives.
import { failureText } from '../api/call';
import { onEvent } from '../api/events';
import * as api from '../api/imports';

export interface ImportStoreState {
  sources: api.ImportSource[];
  available: api.ImportDrive[];
  scan: api.ImportScanProgress | null;
  keeping: number | null;
  progress: api.ImportProgress | null;
  done: api.ImportDone | null;
  extract: api.ImportExtractProgress | null;
  extractDone: api.ImportExtractDone | null;
  error: string;
}

const REFRESH_MS = 3000;

/** The page's one import state; its view is replaced whole by each change, never changed in place. */
export class ImportState {
  #view = $state.raw<ImportStoreState>({
    sources: [], available: [], scan: null, keeping: null, progress: null, done: null, extract: null, extractDone: null, error: '',
  });

  get view(): ImportStoreState {
    return this.#view;
  }

  patch(change: Partial<ImportStoreState>): void {
    this.#view = { ...this.#view, ...change };
  }
}

const store = new ImportState();
let started = false;

function patch(change: Partial<ImportStoreState>): void {
  store.patch(change);
}

export async function readSources(): Promise<void> {
  try {
    patch({ sources: await api.importSources() });
  } catch (e) {
    patch({ error: failureText(e) });
  }
}

export function startImportStore(): ImportState {
  if (started) return store;
  started = true;
  void readSources();
  onEvent('import-scan', (p) => patch({ scan: p }));
  onEvent('import-scan-done', (p) => {
    const shown = p?.error ?? p?.warning;
    patch({ scan: null, ...(shown ? { error: shown } : {}) });
    void readSources();
  });
  onEvent('import-progress', (p) => patch({ progress: p }));
  onEvent('import-extract', (p) => patch({ extract: p }));
  onEvent('import-extract-done', (p) => {
    patch({ extract: null, extractDone: p, ...(p?.error ? { error: p.error } : {}) });
    void readSources();
  });
  onEvent('import-done', async (p) => {
    // The keep counts as running until the source's counts are read again: with the old counts
    // the Import button would be offered again for files just kept, and a second press would
    // start a keep of nothing whose own summary replaces this one.
    await readSources();
    patch({ keeping: null, progress: null, done: p });
  });
  setInterval(() => {
    const s = store.view;
    if (s.sources.length > 0 && s.keeping === null) void readSources();
  }, REFRESH_MS);
  return store;
}

export const setImportState = patch;
