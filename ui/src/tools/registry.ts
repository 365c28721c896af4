// The tools of the Send, Create, Clean up and Import/Export tabs, in list order, and the component
// of each tool that is built. A tool component receives `ToolProps`.
import type { Component } from 'svelte';
import type { UndoScopes } from '../stores/undo.svelte';
import type { BrowseQuery } from '../api/query';
import type { PhotoRow } from '../api/records';
import EditToolEntry from '../create/EditToolEntry.svelte';
import PrintToolEntry from '../send/PrintToolEntry.svelte';
import SharePanel from '../send/SharePanel.svelte';
import OsTool from '../cleanup/OsTool.svelte';
import SlideshowTool from '../create/SlideshowTool.svelte';
import BurstsTool from '../cleanup/BurstsTool.svelte';
import DuplicatesTool from '../cleanup/DuplicatesTool.svelte';
import MissingDatesTool from '../cleanup/MissingDatesTool.svelte';
import ImportTool from '../transfer/ImportTool.svelte';
import ExportTool from '../transfer/ExportTool.svelte';
import SyncTool from '../transfer/SyncTool.svelte';
import CollageTool from '../create/CollageTool.svelte';
import MosaicTool from '../create/MosaicTool.svelte';
import EmailTool from '../send/EmailTool.svelte';

export type ToolGroup = 'send' | 'create' | 'cleanup' | 'transfer';

export const TOOL_GROUPS: Readonly<Record<ToolGroup, ReadonlyArray<{ id: string; label: string }>>> = {
  send: [
    { id: 'email', label: 'Email' },
    { id: 'print', label: 'Print' },
    { id: 'share', label: 'Share' },
  ],
  create: [
    { id: 'collage', label: 'Collage' },
    { id: 'mosaic', label: 'Photomosaic' },
    { id: 'slideshow', label: 'Slideshow' },
    { id: 'edit', label: 'Edit' },
  ],
  cleanup: [
    { id: 'duplicates', label: 'Duplicates' },
    { id: 'missing-dates', label: 'Missing dates' },
    { id: 'os', label: 'Desktop and screen saver' },
    { id: 'bursts', label: 'Bursts' },
  ],
  transfer: [
    { id: 'import', label: 'Import' },
    { id: 'sync', label: 'Sync' },
    { id: 'export', label: 'Export' },
  ],
};

// Tools that work on the whole library, with no Working-on choice.
export const WHOLE_LIBRARY_TOOLS: ReadonlySet<string> = new Set([
  'duplicates', 'missing-dates', 'os', 'bursts', 'import', 'sync',
]);

// What the tools page hands the current tool.
export interface ToolProps {
  // The items the tool works on (its working set) and how many of them are pictures and videos.
  ids: number[];
  pictures: number;
  videos: number;
  // "picked", "current", "filtered" or "tag:" and a tag name, as chosen in the Working-on bar. A
  // whole-library tool has no Working-on bar: its ids are empty and its source is "".
  source: string;
  // Shows a problem or information in the main window's notices.
  report: (text: string) => void;
  // After the tool changed the library (hid, removed or re-dated items): Browse and its counts reload.
  ondatachange?: () => void;
  // The item chosen in Browse and Browse's applied query, for tools that rebuild or follow them.
  chosenId?: number | null;
  chosenKind?: 'photo' | 'video' | null;
  browseQuery?: BrowseQuery | null;
  // A double-click on one of the tool's pictures: the viewer over the window, on that item alone.
  onopenlarge?: (item: PhotoRow) => void;
  // A right-click on one of the tool's pictures: its photo menu ("Open", copy, show in folder).
  onphotomenu?: (item: PhotoRow, event: MouseEvent) => void;
  // Calls `refresh` after an undo or redo touched one of `tables`; answers the call that stops it.
  watch?: (tables: string[], refresh: () => void) => () => void;
  // The main window's undo scopes: a tool with a history of its own installs it while open, so the
  // Undo and Redo buttons, the Edit menu and Ctrl+Z step through the tool's changes.
  undoScopes?: UndoScopes;
  // Opens the Settings tab at the page with this id (a "Connect" button opens "onedrive").
  onopensettings?: (pageId: string) => void;
  // A tool that keeps its own working source (the mosaic's tiles) sets the Working-on bar to it.
  onsource?: (source: string) => void;
  // The Slideshow tool turns the Working-on bar off while a slideshow that follows a filter set is shown.
  onbaroff?: (off: boolean) => void;
}

// One line per built tool: id → component.
export const TOOL_COMPONENTS: Partial<Record<string, Component<ToolProps>>> = {
  edit: EditToolEntry,
  print: PrintToolEntry,
  share: SharePanel,
  slideshow: SlideshowTool,
  duplicates: DuplicatesTool,
  'missing-dates': MissingDatesTool,
  bursts: BurstsTool,
  import: ImportTool,
  export: ExportTool,
  sync: SyncTool,
  os: OsTool,
  collage: CollageTool,
  mosaic: MosaicTool,
  email: EmailTool,
};

export function groupOfTool(id: string): ToolGroup | null {
  for (const [group, tools] of Object.entries(TOOL_GROUPS)) if (tools.some((t) => t.id === id)) return group as ToolGroup;
  return null;
}
