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

/** The cell row holding a position, or null. */
export function rowOfPosition(layout: GridLayout, position: number): GridRow | null {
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
    else return r;
  }
  return null;
}

/** The scrollTop that centres a position's row, or null when the row is already wholly visible. */
export function revealTarget(layout: GridLayout, position: number, scrollTop: number, height: number): number | null {
  const row = rowOfPosition(layout, position);
  if (!row) return null;
  if (row.top >= scrollTop && row.top + row.height <= scrollTop + height) return null;
  return Math.max(0, Math.min(row.top + PITCH / 2 - height / 2, layout.height - height));
}
