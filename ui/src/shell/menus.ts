// The commands of the main window: the application commands (menu bar and shortcuts), one Go
// command per tab, and the photo commands of the context menus. A new entry is one line in its
// table; the root registers the tables with the registry and takes them away when it goes.
import type { Command, CommandRegistry, MenuModel, PhotoTarget } from './registry';
import { evaluate, isTextField } from './registry';

export interface AppActions {
  addFolders(): void;
  scanRunning(): boolean;
  rescan(): unknown;
  syncFolderSet(): boolean;
  syncNow(): unknown;
  hasFilters(): boolean;
  saveFilterSet(): void;
  paused(): boolean;
  pauseEnabled(): boolean;
  setPaused(paused: boolean): unknown;
  openDataFolder(): unknown;
  openTab(tab: string, page?: string): void;
  undoLabel(): string | null;
  redoLabel(): string | null;
  undo(): unknown;
  redo(): unknown;
  pickAllEnabled(): boolean;
  pickAll(): unknown;
  somethingPicked(): boolean;
  clearPicks(): unknown;
  viewerMode(): 'window' | 'popout';
  setViewerMode(mode: 'window' | 'popout'): void;
  showHidden(): boolean;
  setShowHidden(on: boolean): unknown;
  openProcessing(): void;
  toggleFullScreen(): unknown;
  toggleAsk(): void;
  /** The items Copy acts on: the picked ones, else the one selected in Browse. */
  itemsToCopy(): number[];
  /** Whether Copy image may act: one item, and it is picked or the selected Browse item is a photo. */
  copyImageAllowed(): boolean;
  copy(ids: number[], form: 'photo' | 'image' | 'paths'): unknown;
  exit(): void;
  /** The focused element, for the text-field forms of the editing commands. */
  focused(): Element | null;
}

export interface PhotoActions {
  open(index: number): void;
  openPlayer(id: number): unknown;
  setPicked(ids: number[], picked: boolean): unknown;
  openTool(tool: 'email' | 'print', source: 'current' | 'picked'): void;
  copy(ids: number[], form: 'photo' | 'image' | 'paths'): unknown;
  showInFolder(id: number): unknown;
  setDesktop(id: number): unknown;
  setLock(id: number): unknown;
  hide(ids: number[]): unknown;
  unhide(ids: number[]): unknown;
}

const inField = (a: AppActions) => isTextField(a.focused());
const pageEdit = (what: 'undo' | 'redo' | 'selectAll' | 'copy') => document.execCommand(what);

export function appCommands(a: AppActions): Command[] {
  const undoText = (word: string, label: string | null) => (inField(a) || !label ? word : `${word} ${label}`);
  return [
    { id: 'file.addFolders', label: 'Add folder…', shortcut: 'CmdOrCtrl+O', where: [{ menu: 'File', group: 1 }], run: () => a.addFolders() },
    { id: 'file.rescan', label: 'Rescan folders', where: [{ menu: 'File', group: 1 }], run: () => (a.scanRunning() ? undefined : a.rescan()) },
    { id: 'file.syncNow', label: 'Sync now', where: [{ menu: 'File', group: 1 }], enabled: () => a.syncFolderSet(), run: () => a.syncNow() },
    { id: 'file.saveFilterSet', label: 'Save filter set…', where: [{ menu: 'File', group: 2 }], enabled: () => a.hasFilters(), run: () => a.saveFilterSet() },
    { id: 'file.pause', label: () => (a.paused() ? 'Resume background work' : 'Pause background work'), where: [{ menu: 'File', group: 3 }], enabled: () => a.pauseEnabled(), run: () => a.setPaused(!a.paused()) },
    { id: 'file.openDataFolder', label: 'Open data folder', where: [{ menu: 'File', group: 4 }], run: () => a.openDataFolder() },
    { id: 'file.settings', label: 'Settings…', shortcut: 'CmdOrCtrl+,', where: [{ menu: 'File', group: 4 }], run: () => a.openTab('settings') },
    { id: 'edit.undo', label: () => undoText('Undo', a.undoLabel()), shortcut: 'CmdOrCtrl+Z', where: [{ menu: 'Edit', group: 0 }], enabled: () => inField(a) || a.undoLabel() !== null, run: () => (inField(a) ? pageEdit('undo') : a.undo()) },
    { id: 'edit.redo', label: () => undoText('Redo', a.redoLabel()), shortcut: 'CmdOrCtrl+Y', where: [{ menu: 'Edit', group: 0 }], enabled: () => inField(a) || a.redoLabel() !== null, run: () => (inField(a) ? pageEdit('redo') : a.redo()) },
    { id: 'edit.selectAll', label: 'Select all', shortcut: 'CmdOrCtrl+A', where: [{ menu: 'Edit', group: 2 }], enabled: () => inField(a) || a.pickAllEnabled(), run: () => (inField(a) ? pageEdit('selectAll') : a.pickAll()) },
    { id: 'edit.clearPicks', label: 'Clear picks', where: [{ menu: 'Edit', group: 2 }], enabled: () => a.somethingPicked(), run: () => a.clearPicks() },
    { id: 'view.viewerFull', label: 'Open photos in the full window', where: [{ menu: 'View', group: 1 }], checked: () => a.viewerMode() === 'window', run: () => a.setViewerMode('window') },
    { id: 'view.viewerWindow', label: 'Open photos in a separate window', where: [{ menu: 'View', group: 1 }], checked: () => a.viewerMode() === 'popout', run: () => a.setViewerMode('popout') },
    { id: 'view.showHidden', label: 'Show hidden photos', where: [{ menu: 'View', group: 2 }], checked: () => a.showHidden(), run: () => a.setShowHidden(!a.showHidden()) },
    { id: 'view.processing', label: 'Show Processing', where: [{ menu: 'View', group: 3 }], run: () => a.openProcessing() },
    { id: 'view.fullScreen', label: 'Full screen', shortcut: 'F11', where: [{ menu: 'View', group: 4 }], run: () => a.toggleFullScreen() },
    { id: 'help.ask', label: 'Ask Moxel', shortcut: 'F1', where: [{ menu: 'Help', group: 1 }], run: () => a.toggleAsk() },
    { id: 'help.about', label: 'About Moxel and licences', where: [{ menu: 'Help', group: 2 }], run: () => a.openTab('settings', 'about') },
    { id: 'edit.copy', label: 'Copy', shortcut: 'CmdOrCtrl+C', where: [{ menu: 'Edit', group: 1 }], enabled: () => inField(a) || a.itemsToCopy().length > 0, run: () => (inField(a) ? pageEdit('copy') : a.copy(a.itemsToCopy(), 'photo')) },
    { id: 'edit.copyImage', label: 'Copy image', where: [{ menu: 'Edit', group: 1 }], enabled: () => a.itemsToCopy().length === 1 && a.copyImageAllowed(), run: () => a.copy(a.itemsToCopy(), 'image') },
    { id: 'edit.copyPath', label: 'Copy path', where: [{ menu: 'Edit', group: 1 }], enabled: () => a.itemsToCopy().length > 0, run: () => a.copy(a.itemsToCopy(), 'paths') },
    { id: 'edit.redoAlt', label: 'Redo', shortcut: 'CmdOrCtrl+Shift+Z', where: [{ context: 'undo', group: 1 }], enabled: () => a.redoLabel() !== null, run: () => a.redo() },
    { id: 'file.exit', label: 'Exit', where: [{ menu: 'File', group: 5 }], run: () => a.exit() },
  ];
}

/** One command per tab shown, in tab order; the first nine get Ctrl and their place. */
export function goCommands(tabs: ReadonlyArray<{ id: string; label: string }>, open: (tab: string) => void): Command[] {
  return tabs.map((t, i) => ({
    id: `go.${t.id}`,
    label: t.label,
    shortcut: i < 9 ? `CmdOrCtrl+${i + 1}` : undefined,
    where: [{ menu: 'Go', group: 1 }],
    run: () => open(t.id),
  }));
}

const one = (t?: PhotoTarget) => t?.ids.length === 1;

export function photoCommands(p: PhotoActions): Command<PhotoTarget>[] {
  const at = (group: number) => [{ context: 'photo', group }];
  return [
    { id: 'photo.open', label: 'Open', where: at(1), visible: (t) => one(t) && t!.index !== null, run: (t) => p.open(t!.index!) },
    { id: 'photo.openPlayer', label: 'Open in the default player', where: at(1), visible: (t) => one(t) && t!.kind === 'video', run: (t) => p.openPlayer(t!.ids[0]) },
    { id: 'photo.pick', label: (t) => (t?.picked ? 'Take off Picked' : 'Pick'), where: at(1), run: (t) => p.setPicked(t!.ids, !t!.picked) },
    { id: 'photo.email', label: 'Email…', where: at(2), run: (t) => p.openTool('email', one(t) ? 'current' : 'picked') },
    { id: 'photo.print', label: 'Print…', where: at(2), run: (t) => p.openTool('print', one(t) ? 'current' : 'picked') },
    { id: 'photo.copy', label: 'Copy', where: at(3), run: (t) => p.copy(t!.ids, 'photo') },
    { id: 'photo.copyImage', label: 'Copy image', where: at(3), visible: (t) => one(t) && t!.kind === 'photo', run: (t) => p.copy(t!.ids, 'image') },
    { id: 'photo.copyPath', label: 'Copy path', where: at(3), run: (t) => p.copy(t!.ids, 'paths') },
    { id: 'photo.showInFolder', label: 'Show in folder', where: at(3), visible: one, run: (t) => p.showInFolder(t!.ids[0]) },
    { id: 'photo.setDesktop', label: 'Make this my desktop', where: at(4), visible: (t) => one(t) && t!.kind === 'photo', run: (t) => p.setDesktop(t!.ids[0]) },
    { id: 'photo.setLock', label: 'Make this my lock screen', where: at(4), visible: (t) => one(t) && t!.kind === 'photo', run: (t) => p.setLock(t!.ids[0]) },
    { id: 'photo.hide', label: (t) => (t?.hidden ? 'Unhide' : 'Hide'), where: at(5), run: (t) => (t!.hidden ? p.unhide(t!.ids) : p.hide(t!.ids)) },
  ];
}

/** The photo menu of a tool's picture: "Open" alone in the viewer, then the registered copy and folder commands. */
export const TOOL_PHOTO_COMMANDS = ['photo.openPlayer', 'photo.copy', 'photo.copyImage', 'photo.copyPath', 'photo.showInFolder'];

export function toolPhotoMenu(
  registry: CommandRegistry,
  item: { id: number; kind: 'photo' | 'video' },
  openLarge: () => void,
): { model: MenuModel; target: PhotoTarget; choose: (id: string, report: (error: unknown) => void) => void } {
  const target: PhotoTarget = { ids: [item.id], index: null, kind: item.kind, picked: false, hidden: false };
  const open: MenuModel = [[{ id: 'photo.openLarge', text: 'Open', enabled: true }]];
  const rest = TOOL_PHOTO_COMMANDS.map((id) => registry.get(id))
    .map((c) => (c ? evaluate(c, target) : null))
    .filter((i): i is NonNullable<typeof i> => i !== null);
  return {
    model: rest.length > 0 ? [...open, rest] : open,
    target,
    choose: (id, report) => (id === 'photo.openLarge' ? openLarge() : registry.chooseFor(id, target, report)),
  };
}
