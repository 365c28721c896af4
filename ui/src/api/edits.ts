// The editor's commands and records: edit recipes, edited copies, the save folder check, printing.
import { callCommand } from './call';
import type { Recipe } from './wire.generated';

export type { Crop, Recipe } from './wire.generated';

export type SaveFormatId = 'jpg' | 'png' | 'gif' | 'webp';

/** How and where a made picture is saved, as the back end reads it. */
export interface SaveChoice {
  dir: string | null;
  name: string;
  format: SaveFormatId;
  quality: number;
  today: string | null;
  tag: string;
  library: boolean;
  show: boolean;
}

export const editGet = (id: number) => callCommand('edit_get', { id });
export const editIds = (ids: number[]) => callCommand('edit_ids', { ids });
export const editSet = (id: number, recipe: Recipe) => callCommand('edit_set', { id, recipe });
export const editSaveCopy = (id: number, recipe: Recipe, choice: SaveChoice) =>
  callCommand<string>('edit_save_copy', { id, recipe, choice });
export const saveFolderKnown = (dir: string) => callCommand('save_folder_known', { dir });
export const showInFolder = (id: number) => callCommand('show_in_folder', { id });
export const printPage = () => callCommand<void>('print_page');
