// The photo-mosaic commands and records.
import { callCommand } from './call';
import type { DraftArgs, SaveChoice, SourceArg } from './wire.generated';

export type {
  BuiltInfo,
  DraftArgs,
  MosaicDraft,
  MosaicIndexResult,
  MosaicPreview,
  MosaicStatus,
  SourceArg,
  StepProgress,
} from './wire.generated';

export const getMosaic = () => callCommand('get_mosaic');
export const setMosaic = (doc: string) => callCommand('set_mosaic', { doc });
export const getMosaicBuilt = () => callCommand('get_mosaic_built');
export const mosaicStatus = () => callCommand('mosaic_status');
export const mosaicIndex = (source: SourceArg) => callCommand('mosaic_index', { source });
export const mosaicDraft = (args: DraftArgs) => callCommand('mosaic_draft', { args });
export const mosaicBuild = (args: DraftArgs) => callCommand('mosaic_build', { args });
export const mosaicCancel = () => callCommand('mosaic_cancel');
export const mosaicSave = (choice: SaveChoice) => callCommand('mosaic_save', { choice });
