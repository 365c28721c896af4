// The editor's commands and records: edit recipes, edited copies, the save folder check, printing.
import { callCommand } from './call';

export interface Crop {
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface Recipe {
  v: number;
  turn: number;
  flip: boolean;
  crop: Crop | null;
  brightness: number;
  contrast: number;
  saturation: number;
  warmth: number;
  tint: number;
  mono: boolean;
}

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

export const editGet = (id: number) => callCommand<Recipe | null>('edit_get', { id });
export const editIds = (ids: number[]) => callCommand<number[]>('edit_ids', { ids });
export const editSet = (id: number, recipe: Recipe) => callCommand<void>('edit_set', { id, recipe });
export const editSaveCopy = (id: number, recipe: Recipe, choice: SaveChoice) =>
  callCommand<string>('edit_save_copy', { id, recipe, choice });
export const saveFolderKnown = (dir: string) => callCommand<boolean>('save_folder_known', { dir });
export const showInFolder = (id: number) => callCommand<void>('show_in_folder', { id });
export const printPage = () => callCommand<void>('print_page');
