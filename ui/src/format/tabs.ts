// The main window's tabs, in strip order.
export type TabId = 'browse' | 'faces' | 'send' | 'create' | 'cleanup' | 'transfer' | 'settings';

export const TABS: ReadonlyArray<{ id: TabId; label: string }> = [
  { id: 'browse', label: 'Browse' },
  { id: 'faces', label: 'People' },
  { id: 'send', label: 'Send' },
  { id: 'create', label: 'Create' },
  { id: 'cleanup', label: 'Clean up' },
  { id: 'transfer', label: 'Import/Export' },
  { id: 'settings', label: 'Settings' },
];

export function visibleTabs(faces: boolean) {
  return TABS.filter((t) => t.id !== 'faces' || faces);
}
