// The query of the Browse listing and how two of them compare. Its keys are the listing commands'
// photo query, declared once on the back end.
import type { Bounds, MediaKind, SortOrder } from './records';
import type { CountQuery, PhotoQuery } from './wire.generated';

export type { CountQuery, PhotoQuery, ViewScope } from './wire.generated';

/** Every key given; a key the back end reads as absent is null. */
type Given<T> = { [K in keyof T]-?: Exclude<T[K], undefined> };

/** The Browse view's query: the photo query with every key given, its order and search always set. */
export interface BrowseQuery extends Given<PhotoQuery> {
  order: SortOrder;
  search: boolean;
}

export function initialQuery(kind: MediaKind | null = null): BrowseQuery {
  return { order: 'newest', folderId: null, kind, bounds: null, maxId: null, since: null, until: null, search: false };
}

function sameBounds(a: Bounds | null, b: Bounds | null): boolean {
  if (a === null || b === null) return a === b;
  return a.south === b.south && a.west === b.west && a.north === b.north && a.east === b.east;
}

/** Same view: every field but the maxId snapshot is equal. */
export function sameView(a: BrowseQuery, b: BrowseQuery): boolean {
  return (
    a.order === b.order &&
    a.folderId === b.folderId &&
    a.kind === b.kind &&
    sameBounds(a.bounds, b.bounds) &&
    a.since === b.since &&
    a.until === b.until &&
    a.search === b.search
  );
}

export function sameQuery(a: BrowseQuery, b: BrowseQuery): boolean {
  return sameView(a, b) && a.maxId === b.maxId;
}

/** The key under which the grid keeps its pages: the view without its snapshot. */
export function viewKey(q: BrowseQuery): string {
  const b = q.bounds;
  return JSON.stringify([q.order, q.folderId, q.kind, b && [b.south, b.west, b.north, b.east], q.since, q.until, q.search]);
}

/** The query's argument keys, as the listing commands take them. */
export function queryArgs(q: BrowseQuery): Given<PhotoQuery> {
  return {
    order: q.order,
    folderId: q.folderId,
    kind: q.kind,
    bounds: q.bounds,
    maxId: q.maxId,
    since: q.since,
    until: q.until,
    search: q.search,
  };
}

/** The same keys without `order`, for the commands that count. */
export function countArgs(q: BrowseQuery): Given<CountQuery> {
  const { order: _order, ...rest } = queryArgs(q);
  return rest;
}
