// The editor's commands and records: edit recipes, edited copies, the save folder check, printing.
import { callCommand } from './call';
import { besideSystemWindow } from '../widgets/modal';
import type { Recipe, SaveChoice } from './wire.generated';

export type { Crop, Recipe, SaveChoice } from './wire.generated';

// The formats the Save window offers: every one the back end takes but its second name for JPEG.
export type SaveFormatId = Exclude<SaveChoice['format'], 'jpeg'>;

export const editGet = (id: number) => callCommand('edit_get', { id });
export const editIds = (ids: number[]) => callCommand('edit_ids', { ids });
export const editSet = (id: number, recipe: Recipe) => callCommand('edit_set', { id, recipe });
export const editSaveCopy = (id: number, recipe: Recipe, choice: SaveChoice) =>
  callCommand('edit_save_copy', { id, recipe, choice });
export const saveFolderKnown = (dir: string) => callCommand('save_folder_known', { dir });
export const showInFolder = (id: number) => callCommand('show_in_folder', { id });
/** The system print dialog for the window. */
export const printPage = () => besideSystemWindow(() => callCommand('print_page'));
