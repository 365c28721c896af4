// The photo-mosaic commands and records.
import { callCommand } from './call';
import type { SaveChoice } from './edits';

export interface SourceArg {
  which: 'picked' | 'tag' | 'browse' | 'library';
  tag?: string | null;
  order?: 'newest' | 'oldest' | null;
  folder_id?: number | null;
  kind?: 'photo' | 'video' | null;
  bounds?: { south: number; west: number; north: number; east: number } | null;
  max_id?: number | null;
  since?: number | null;
  until?: number | null;
  search?: boolean | null;
}

export interface DraftArgs {
  source: SourceArg;
  target: number;
  focus_x: number;
  focus_y: number;
  zoom: number;
  paper_w_mm: number;
  paper_h_mm: number;
  dpi: number;
  tile_mm: number;
  gap: number;
  blend: number;
}

export interface MosaicIndexResult {
  candidates: number;
  skipped: number;
}

export interface MosaicDraft {
  jpeg_base64: string;
  cols: number;
  rows: number;
  tiles: number;
  photos: number;
  skipped: number;
  gap_used: number;
  key: string;
}

export interface BuiltInfo {
  key: string;
  width: number;
  height: number;
  dpi: number;
  levels: number;
  built_at: number;
  cols: number;
  rows: number;
}

export interface MosaicStatus {
  phase: 'idle' | 'index' | 'build';
  done: number;
  total: number;
}

export type { StepProgress } from './wire.generated';

export const getMosaic = () => callCommand<string | null>('get_mosaic');
export const setMosaic = (doc: string) => callCommand<void>('set_mosaic', { doc });
export const getMosaicBuilt = () => callCommand<BuiltInfo | null>('get_mosaic_built');
export const mosaicStatus = () => callCommand<MosaicStatus>('mosaic_status');
export const mosaicIndex = (source: SourceArg) => callCommand<MosaicIndexResult>('mosaic_index', { source });
export const mosaicDraft = (args: DraftArgs) => callCommand<MosaicDraft>('mosaic_draft', { args });
export const mosaicBuild = (args: DraftArgs) => callCommand<BuiltInfo>('mosaic_build', { args });
export const mosaicCancel = () => callCommand<void>('mosaic_cancel');
export const mosaicSave = (choice: SaveChoice) => callCommand<string>('mosaic_save', { choice });
