// Row model of the virtualised grid: day headings and rows of square cells.
import type { DayGroup } from '../api/records';

export const CELL = 180;
export const GAP = 6;
export const PITCH = CELL + GAP;
export const HEADING = 40;
export const PAGE_SIZE = 200;
export const OVERSCAN_ROWS = 2;
export const UNMEASURED_WIDTH = 800;
export const UNMEASURED_HEIGHT = 600;
/** Browsers stop laying out a box near 33.5 million px; a taller listing is drawn squeezed into this. */
export const MOST_DRAWN_HEIGHT = 15_000_000;

export interface GridRow {
  kind: 'heading' | 'cells';
  group: number;
  top: number;
  height: number;
  /** Cell rows: the first position and how many cells. */
  first: number;
  count: number;
}

export interface GridLayout {
  columns: number;
  rows: GridRow[];
  /** Scroll target of each group. */
  groupTops: number[];
  height: number;
  total: number;
}

export function columnsFor(width: number): number {
  return Math.max(1, Math.floor((width + GAP) / PITCH));
}

export function layoutGrid(groups: readonly DayGroup[], width: number, grouped: boolean): GridLayout {
  const columns = columnsFor(width);
  const rows: GridRow[] = [];
  const groupTops: number[] = [];
  let top = 0;
  let total = 0;
  for (const g of groups) total += g.count;
  if (grouped) {
    groups.forEach((g, group) => {
      groupTops.push(top);
      rows.push({ kind: 'heading', group, top, height: HEADING, first: g.first_index, count: 0 });
      top += HEADING;
      for (let done = 0; done < g.count; done += columns) {
        rows.push({ kind: 'cells', group, top, height: PITCH, first: g.first_index + done, count: Math.min(columns, g.count - done) });
        top += PITCH;
      }
    });
  } else {
    let group = 0;
    for (let first = 0; first < total; first += columns) {
      while (group + 1 < groups.length && groups[group + 1].first_index <= first) group++;
      rows.push({ kind: 'cells', group, top, height: PITCH, first, count: Math.min(columns, total - first) });
      top += PITCH;
    }
    for (const g of groups) groupTops.push(Math.floor(g.first_index / columns) * PITCH);
  }
  return { columns, rows, groupTops, height: top, total };
}

/** Index of the last row whose top is at most y (0 when none). */
function lastRowAtOrAbove(rows: readonly GridRow[], y: number): number {
  let lo = 0;
  let hi = rows.length - 1;
  let found = 0;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (rows[mid].top <= y) {
      found = mid;
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  return found;
}

/** The rows to render, [start, end), with overscan on both sides. */
export function visibleRows(layout: GridLayout, scrollTop: number, height: number): [number, number] {
  const rows = layout.rows;
  if (rows.length === 0) return [0, 0];
  const first = lastRowAtOrAbove(rows, scrollTop);
  const last = lastRowAtOrAbove(rows, scrollTop + height);
  return [Math.max(0, first - OVERSCAN_ROWS), Math.min(rows.length, last + OVERSCAN_ROWS + 1)];
}

/** Positions [from, to) covered by the cell rows of a row range. */
export function positionsOf(rows: readonly GridRow[], start: number, end: number): [number, number] | null {
  let from = Infinity;
  let to = -Infinity;
  for (let i = start; i < end; i++) {
    const r = rows[i];
    if (r.kind !== 'cells') continue;
    from = Math.min(from, r.first);
    to = Math.max(to, r.first + r.count);
  }
  return from < to ? [from, to] : null;
}

/** Pages (of PAGE_SIZE positions) touching positions [from, to). */
export function pagesFor(from: number, to: number): number[] {
  const pages: number[] = [];
  for (let p = Math.floor(from / PAGE_SIZE); p * PAGE_SIZE < to; p++) pages.push(p);
  return pages;
}

export function scrollTargetOfGroup(layout: GridLayout, group: number): number {
  return layout.groupTops[group] ?? layout.height;
}

/** Index in `layout.rows` of the cell row holding a position, or -1. */
export function rowIndexOfPosition(layout: GridLayout, position: number): number {
  const rows = layout.rows;
  let lo = 0;
  let hi = rows.length - 1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    const r = rows[mid];
    if (r.kind === 'heading') {
      // A heading shares its first position with the row below it.
      if (position < r.first) hi = mid - 1;
      else lo = mid + 1;
      continue;
    }
    if (position < r.first) hi = mid - 1;
    else if (position >= r.first + r.count) lo = mid + 1;
    else return mid;
  }
  return -1;
}

/** The cell row holding a position, or null. */
export function rowOfPosition(layout: GridLayout, position: number): GridRow | null {
  const i = rowIndexOfPosition(layout, position);
  return i < 0 ? null : layout.rows[i];
}

export type GridMove = 'left' | 'right' | 'up' | 'down' | 'pageUp' | 'pageDown' | 'first' | 'last';

/** The cell row `steps` cell rows away from row `from` (headings skipped), stopping at the ends. */
function cellRowAway(rows: readonly GridRow[], from: number, steps: number): number {
  const dir = Math.sign(steps);
  let at = from;
  for (let left = Math.abs(steps), i = from + dir; left > 0 && i >= 0 && i < rows.length; i += dir) {
    if (rows[i].kind !== 'cells') continue;
    at = i;
    left--;
  }
  return at;
}

/**
 * Where a key press takes the keyboard from `position`: left and right in listing order, up and
 * down to the same column of the row drawn above or below (the last cell of a shorter row), a
 * page by `pageRows` rows, first and last of the whole listing.
 */
export function movedPosition(layout: GridLayout, position: number, move: GridMove, pageRows: number): number {
  const last = layout.total - 1;
  if (last < 0) return 0;
  const at = Math.min(Math.max(0, position), last);
  if (move === 'first') return 0;
  if (move === 'last') return last;
  if (move === 'left') return Math.max(0, at - 1);
  if (move === 'right') return Math.min(last, at + 1);
  const i = rowIndexOfPosition(layout, at);
  if (i < 0) return at;
  const rows = layout.rows;
  const column = at - rows[i].first;
  const page = Math.max(1, pageRows);
  const steps = { up: -1, down: 1, pageUp: -page, pageDown: page }[move];
  const to = rows[cellRowAway(rows, i, steps)];
  return to.first + Math.min(column, to.count - 1);
}

/** The least scroll that shows a position's row whole (with its day heading when it starts a day), or null. */
export function nearestTarget(layout: GridLayout, position: number, scrollTop: number, height: number): number | null {
  const i = rowIndexOfPosition(layout, position);
  if (i < 0) return null;
  const row = layout.rows[i];
  const top = i > 0 && layout.rows[i - 1].kind === 'heading' ? layout.rows[i - 1].top : row.top;
  if (top < scrollTop) return top;
  if (row.top + row.height > scrollTop + height) return Math.max(0, row.top + row.height - height);
  return null;
}

/** The rows to draw: those of `range`, and the row at index `keep` wherever it lies (or -1). */
export function rowsToDraw(rows: readonly GridRow[], range: [number, number], keep: number): GridRow[] {
  const drawn = rows.slice(range[0], range[1]);
  if (keep < 0 || keep >= rows.length || (keep >= range[0] && keep < range[1])) return drawn;
  return keep < range[0] ? [rows[keep], ...drawn] : [...drawn, rows[keep]];
}

/** The scrollTop that centres a position's row, or null when the row is already wholly visible. */
export function revealTarget(layout: GridLayout, position: number, scrollTop: number, height: number): number | null {
  const row = rowOfPosition(layout, position);
  if (!row) return null;
  if (row.top >= scrollTop && row.top + row.height <= scrollTop + height) return null;
  return Math.max(0, Math.min(row.top + PITCH / 2 - height / 2, layout.height - height));
}

/** The height of the scrolled area: the layout's, or the most a browser draws. */
export function drawnHeight(layout: GridLayout): number {
  return Math.min(layout.height, MOST_DRAWN_HEIGHT);
}

// The layout's y at the top of the view, for the view's scrollTop. The two are the same until the
// layout is taller than can be drawn; then the scroll range stands for the whole layout, ends to ends.
function squeeze(layout: GridLayout, height: number): number {
  const drawn = drawnHeight(layout);
  return drawn >= layout.height || drawn <= height ? 1 : (layout.height - height) / (drawn - height);
}

export function layoutTopOf(layout: GridLayout, scrollTop: number, height: number): number {
  return scrollTop * squeeze(layout, height);
}

export function scrollTopOf(layout: GridLayout, layoutTop: number, height: number): number {
  return layoutTop / squeeze(layout, height);
}
