// The collage commands and records.
import { callCommand } from './call';
import type { SaveChoice } from './edits';

export interface CollageCell {
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface CollageTemplate {
  id: string;
  label: string;
  cells: CollageCell[];
}

export interface FrameArg {
  photo_id: number;
  x: number;
  y: number;
  w: number;
  h: number;
  focus_x: number;
  focus_y: number;
  zoom: number;
}

export interface SaveArgs {
  paper_w_mm: number;
  paper_h_mm: number;
  dpi: number;
  background: string;
  corner_mm: number;
  border_mm: number;
  border_colour: string;
  shadow: boolean;
  frames: FrameArg[];
}

export const collageTemplates = () => callCommand<CollageTemplate[]>('collage_templates');
export const getCollage = () => callCommand<string | null>('get_collage');
export const setCollage = (doc: string) => callCommand<void>('set_collage', { doc });
export const saveCollage = (args: SaveArgs, choice: SaveChoice) => callCommand<string>('save_collage', { args, choice });
