// What the photo menus (grid, viewer, tools) do, and which items the Edit menu's copy takes.
import type * as commands from '../api/commands';
import type * as desktop from '../api/desktop';
import type * as shell from '../api/shell';
import type { BrowseState, BrowseView } from '../browse/browseState.svelte';
import type { PhotoActions } from './menus';

export interface PhotoActionTargets {
  api: Pick<typeof commands, 'pickMany' | 'pickPhoto' | 'hidePhotos' | 'unhidePhotos'>;
  shell: Pick<typeof shell, 'openInDefaultPlayer' | 'copyToClipboard' | 'showInFolder'>;
  desktop: Pick<typeof desktop, 'setDesktopPicture' | 'setLockScreenPicture'>;
  browse: Pick<BrowseState, 'readPicks' | 'reload'>;
  open(index: number): void;
  /** Opens Email or Print, tools of the Send tab, on the working source given. */
  openTool(tool: 'email' | 'print', source: 'current' | 'picked'): void;
  /** A sentence of news, not a problem. */
  confirm(text: string): void;
}

/** Hiding or showing items changes the picks (hidden items are unpicked) and the listing. */
export async function afterHiding(browse: Pick<BrowseState, 'readPicks' | 'reload'>): Promise<void> {
  await browse.readPicks();
  await browse.reload(false);
}

export function photoActions(t: PhotoActionTargets): PhotoActions {
  return {
    open: (index) => t.open(index),
    openPlayer: (id) => t.shell.openInDefaultPlayer(id),
    setPicked: async (ids, picked) => {
      if (picked) await t.api.pickMany(ids);
      else for (const id of ids) await t.api.pickPhoto(id, false);
      await t.browse.readPicks();
    },
    openTool: (tool, source) => t.openTool(tool, source),
    copy: (ids, form) => t.shell.copyToClipboard(ids, form),
    showInFolder: (id) => t.shell.showInFolder(id),
    setDesktop: async (id) => {
      await t.desktop.setDesktopPicture(id);
      t.confirm('The desktop picture is changed.');
    },
    setLock: async (id) => {
      await t.desktop.setLockScreenPicture(id);
      t.confirm('The lock screen picture is changed.');
    },
    hide: async (ids) => {
      await t.api.hidePhotos(ids);
      await afterHiding(t.browse);
    },
    unhide: async (ids) => {
      await t.api.unhidePhotos(ids);
      await afterHiding(t.browse);
    },
  };
}

/** The items Edit › Copy takes: the picks, else the selected item. */
export function itemsToCopy(v: Pick<BrowseView, 'picks' | 'selected'>): number[] {
  if (v.picks.size > 0) return [...v.picks];
  return v.selected ? [v.selected.id] : [];
}

/** Copying as a picture needs one photo: the one pick, or with no picks the selected photo. */
export function copyImageAllowed(v: Pick<BrowseView, 'picks' | 'selected'>): boolean {
  return v.picks.size === 1 || (v.picks.size === 0 && v.selected?.kind === 'photo');
}
