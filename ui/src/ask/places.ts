// The 24 places in the program an answer may send the user to, and the buttons that lead there.
import { TABS } from '../format/tabs';

// The labels of the places' tools and Settings pages, as their tabs show them.
const TOOL_LABELS: Record<string, string> = {
  email: 'Email', print: 'Print', share: 'Share', collage: 'Collage', edit: 'Edit', mosaic: 'Photomosaic',
  slideshow: 'Slideshow', bursts: 'Bursts', duplicates: 'Duplicates', 'missing-dates': 'Missing dates',
  os: 'Desktop and screen saver', import: 'Import', sync: 'Sync', export: 'Export',
};
const PAGE_LABELS: Record<string, string> = {
  folders: 'Photo folders', viewing: 'Viewing', browsing: 'Browsing', trips: 'Trips', analysis: 'Picture analysis',
  email: 'Email', ask: 'Ask Moxel', about: 'About',
};

export const PLACE_IDS = [
  'browse', 'people',
  'send-email', 'send-print', 'send-share',
  'create-collage', 'create-edit', 'create-mosaic', 'create-slideshow',
  'cleanup-bursts', 'cleanup-duplicates', 'cleanup-missing-dates', 'cleanup-os',
  'transfer-import', 'transfer-sync', 'transfer-export',
  'settings-folders', 'settings-viewing', 'settings-browsing', 'settings-trips', 'settings-analysis',
  'settings-email', 'settings-ask', 'settings-about',
] as const;

export type PlaceId = (typeof PLACE_IDS)[number];

export function isPlaceId(id: unknown): id is PlaceId {
  return typeof id === 'string' && (PLACE_IDS as readonly string[]).includes(id);
}

export interface PlaceTarget {
  tab: 'browse' | 'faces' | 'send' | 'create' | 'cleanup' | 'transfer' | 'settings';
  tool: string | null;
  page: string | null;
}

export function placeTarget(id: PlaceId): PlaceTarget {
  if (id === 'browse') return { tab: 'browse', tool: null, page: null };
  if (id === 'people') return { tab: 'faces', tool: null, page: null };
  const dash = id.indexOf('-');
  const head = id.slice(0, dash);
  const rest = id.slice(dash + 1);
  if (head === 'settings') return { tab: 'settings', tool: null, page: rest };
  return { tab: head as PlaceTarget['tab'], tool: rest, page: null };
}

/** "Open Browse", "Open People", "Open {page} in Settings", "Open {tool} in {tab}". */
export function placeButton(id: PlaceId): string {
  const target = placeTarget(id);
  if (target.tab === 'browse') return 'Open Browse';
  if (target.tab === 'faces') return 'Open People';
  if (target.page) return `Open ${PAGE_LABELS[target.page] ?? target.page} in Settings`;
  const tab = TABS.find((t) => t.id === target.tab)?.label ?? target.tab;
  return `Open ${TOOL_LABELS[target.tool ?? ''] ?? target.tool} in ${tab}`;
}
