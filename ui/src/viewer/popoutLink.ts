// The messages between the main window, which holds the listing, and the pop-out viewer.
import type { WindowEvent } from '../api/events';
import type { BrowseQuery } from '../api/query';
import { sameQuery } from '../api/query';
import { reporting } from '../stores/inFlight.svelte';

export interface ViewerShow {
  index: number;
  total: number;
  view: BrowseQuery;
  follow: boolean;
}

const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);

function parseView(v: unknown): BrowseQuery | null {
  if (typeof v !== 'object' || v === null) return null;
  const o = v as Record<string, unknown>;
  if (o.order !== 'newest' && o.order !== 'oldest') return null;
  return {
    order: o.order,
    folderId: num(o.folderId),
    kind: o.kind === 'photo' || o.kind === 'video' ? o.kind : null,
    bounds: (o.bounds as BrowseQuery['bounds']) ?? null,
    maxId: num(o.maxId),
    since: num(o.since),
    until: num(o.until),
    search: o.search === true,
  };
}

/** A "viewer-show" or "viewer-moved" payload, or null when it does not hold together. */
export function parseViewerShow(payload: unknown): ViewerShow | null {
  if (typeof payload !== 'object' || payload === null) return null;
  const p = payload as Record<string, unknown>;
  const { index, total } = p;
  if (!Number.isInteger(index) || !Number.isInteger(total)) return null;
  if ((total as number) < 1 || (index as number) < 0 || (index as number) >= (total as number)) return null;
  const view = parseView(p.view);
  if (!view) return null;
  return { index: index as number, total: total as number, view, follow: p.follow === true };
}

export interface PopoutDeps {
  openWindow(): Promise<void>;
  emit(name: WindowEvent, payload: unknown): void;
  report(text: string): void;
}

/** The main window's side: remembers what the pop-out shows and keeps it in step. */
export class PopoutLink {
  open = false;
  private shown: { index: number; total: number; view: BrowseQuery } | null = null;

  constructor(private deps: PopoutDeps) {}

  async show(index: number, total: number, view: BrowseQuery): Promise<void> {
    this.shown = { index, total, view: { ...view } };
    this.open = true;
    if (!(await reporting((text) => this.deps.report(text), () => this.deps.openWindow()))) {
      this.open = false;
      return;
    }
    this.send(false);
  }

  private send(follow: boolean): void {
    if (this.shown) this.deps.emit('viewer-show', { ...this.shown, follow });
  }

  /** The main window's selection moved. */
  follow(index: number | null, total: number, view: BrowseQuery): void {
    if (!this.open || index === null || index < 0 || index >= total) return;
    const s = this.shown;
    if (s && s.index === index && sameQuery(s.view, view)) return;
    this.shown = { index, total, view: { ...view } };
    this.send(true);
  }

  /** After a reload with reset. */
  reloaded(total: number, view: BrowseQuery): void {
    if (!this.open) return;
    if (total === 0) {
      this.close();
      return;
    }
    this.shown = { index: 0, total, view: { ...view } };
    this.send(true);
  }

  ready(): void {
    this.send(false);
  }

  closed(): void {
    this.open = false;
  }

  /** A move reported by the pop-out; answers the position to select, or null. */
  moved(payload: unknown, total: number, applied: BrowseQuery): number | null {
    const m = parseViewerShow(payload);
    if (!m || m.total !== total || !sameQuery(m.view, applied)) return null;
    this.shown = { index: m.index, total: m.total, view: m.view };
    return m.index;
  }

  close(): void {
    if (this.open) this.deps.emit('viewer-close', null);
    this.open = false;
    this.shown = null;
  }
}
