// The preferences of Browse: the recent days, the action bar, the kind shown, the left list's
// sections, the map's view and the panes' widths, each read by its rule.
import { isFiniteNumber } from '../stores/prefs.svelte';

export const normRecentDays = (v: unknown): number =>
  Number.isInteger(v) && (v as number) >= 1 && (v as number) <= 3650 ? (v as number) : 30;

export const ACTION_BAR_TOOLS = ['email', 'print', 'tag', 'share', 'collage', 'slideshow', 'edit', 'dates', 'hide', 'move'];

export function normActionBar(v: unknown, known: readonly string[] = ACTION_BAR_TOOLS): string[] {
  if (!Array.isArray(v)) return ['email', 'print', 'tag'];
  return known.filter((id) => v.includes(id));
}

export const normKind = (v: unknown): 'photo' | 'video' | null => (v === 'photo' || v === 'video' ? v : null);

export const SECTIONS = ['library', 'people', 'trips', 'mytags', 'tags', 'cameras', 'when', 'folders', 'missing', 'sharing', 'sets'];

/** Collapsed sections of the left list; none stored means every section collapsed. */
export function normCollapsedSections(v: unknown): string[] {
  if (!Array.isArray(v)) return [...SECTIONS];
  return SECTIONS.filter((s) => v.includes(s));
}

export interface MapView {
  lat: number;
  lon: number;
  zoom: number;
}

export function normMapView(v: unknown): MapView | null {
  const o = typeof v === 'object' && v !== null ? (v as Record<string, unknown>) : null;
  if (!o || !isFiniteNumber(o.lat) || !isFiniteNumber(o.lon) || !isFiniteNumber(o.zoom)) return null;
  if (Math.abs(o.lat) > 90 || Math.abs(o.lon) > 180 || o.zoom < 1 || o.zoom > 19) return null;
  return { lat: o.lat, lon: o.lon, zoom: o.zoom };
}

export const normPaneLeft = (v: unknown): number => Math.max(isFiniteNumber(v) ? v : 260, 250);
export const normPaneRight = (v: unknown, minimum: number): number => Math.max(isFiniteNumber(v) ? v : 280, minimum);
