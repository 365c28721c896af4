// Which items a tool works on: the Working-on sources, the bar above each tool, the corrections
// of a stale source and the print notes.
import { TOOL_GROUPS, WHOLE_LIBRARY_TOOLS, groupOfTool, type ToolGroup } from './registry';
import { countText, groupDigits } from '../format/format';

/** "picked", "current", "filtered", or "tag:" followed by a tag name. */
export type WorkingSource = string;

export interface ToolRequest {
  tool: string;
  counter: number;
}

export type SourceSlot = 'shared' | 'slideshow' | 'mosaic' | 'export';

export interface BarConfig {
  label: string;
  second: 'current' | 'filtered';
  verb: string;
  slot: SourceSlot;
}

export function isToolTab(tab: string, tool: string): boolean {
  return groupOfTool(tool) === tab;
}

export function toolLabel(tool: string): string {
  for (const tools of Object.values(TOOL_GROUPS)) for (const t of tools) if (t.id === tool) return t.label;
  return tool;
}

/** The bar above a tool, or the whole-library sentence for tools without a Working-on choice. */
export function barFor(tool: string): BarConfig | string {
  if (tool === 'mosaic') return { label: 'Tiles from:', second: 'filtered', verb: 'Use', slot: 'mosaic' };
  if (WHOLE_LIBRARY_TOOLS.has(tool)) {
    return tool === 'import'
      ? 'Whole library. Import adds photos to your library from a card, a folder or a zip file.'
      : `Whole library. ${toolLabel(tool)} works on every photo, not on the ones you picked.`;
  }
  if (tool === 'slideshow') return { label: 'Photos from:', second: 'filtered', verb: 'Work on', slot: 'slideshow' };
  if (tool === 'export') return { label: 'Working on:', second: 'filtered', verb: 'Work on', slot: 'export' };
  return { label: 'Working on:', second: 'current', verb: 'Work on', slot: 'shared' };
}

/** The tool a tab shows: the one asked for when it belongs to the tab, else the stored one, else the first. */
export function currentTool(group: ToolGroup, asked: string | null, stored: unknown): string {
  const tools = TOOL_GROUPS[group];
  if (asked && tools.some((t) => t.id === asked)) return asked;
  if (typeof stored === 'string' && tools.some((t) => t.id === stored)) return stored;
  return tools[0].id;
}

export interface StoredSources {
  slideshow: WorkingSource;
  mosaic: WorkingSource;
  export: WorkingSource;
}

const validSource = (v: unknown): v is string =>
  typeof v === 'string' && (v === 'picked' || v === 'current' || v === 'filtered' || (v.startsWith('tag:') && v.length > 4));

export function normSources(v: unknown): StoredSources {
  const o = typeof v === 'object' && v !== null ? (v as Record<string, unknown>) : {};
  const one = (x: unknown) => (validSource(x) ? x : 'filtered');
  return { slideshow: one(o.slideshow), mosaic: one(o.mosaic), export: one(o.export) };
}

/** Mends a source that no longer makes sense once the page opens. */
export function correctedSource(
  source: WorkingSource,
  slot: SourceSlot,
  s: { picks: number; chosen: boolean; tags: readonly string[] },
): WorkingSource {
  if (source === 'picked' && s.picks === 0 && s.chosen && slot === 'shared') return 'current';
  if (source === 'current' && !s.chosen) return 'picked';
  if (source.startsWith('tag:')) {
    const tag = source.slice(4).toLowerCase();
    if (!s.tags.some((t) => t.toLowerCase() === tag)) return slot === 'shared' ? 'picked' : 'filtered';
  }
  return source;
}

export const LIMITS: Readonly<Record<string, number>> = { print: 500, collage: 2000, edit: 2000 };

/** The notes Print shows about videos left out and pictures beyond its limit. */
export function printNotes(pictures: number, videos: number, limit = LIMITS.print): string[] {
  const notes: string[] = [];
  if (videos > 0) {
    let t = `${countText(videos, 'video')} can't be printed`;
    if (pictures > 0) t += `, so ${videos === 1 ? 'it is' : 'they are'} left out`;
    notes.push(`${t}.`);
  }
  const beyond = Math.max(0, pictures - limit);
  if (beyond > 0) {
    notes.push(
      `Print takes ${groupDigits(limit)} photos at a time, the newest first: ${countText(beyond, 'photo')} left out. Pick fewer, or use a tag, to print the rest.`,
    );
  }
  return notes;
}

export function emptyWorkingSet(source: WorkingSource): string[] {
  if (source === 'picked')
    return [
      'Nothing is picked yet.',
      'In Browse, move the mouse over the top-left corner of a photo and click the circle that appears. Ctrl-click a photo to pick it, or Shift-click to pick everything from the photo you chose last.',
      'The photos you pick are listed here, and can be emailed or tagged together.',
    ];
  if (source === 'current') return ['No photo is chosen.'];
  if (source === 'filtered') return ['Browse is showing no photos.', 'Clear the filters in Browse, or pick photos or a tag above.'];
  return ['No photos have this tag yet.'];
}
