// The collage commands and records.
import { callCommand } from './call';
import type { SaveArgs, SaveChoice } from './wire.generated';

export type { CollageCell, CollageTemplate, FrameArg, SaveArgs } from './wire.generated';

export const collageTemplates = () => callCommand('collage_templates');
export const getCollage = () => callCommand('get_collage');
export const setCollage = (doc: string) => callCommand('set_collage', { doc });
export const saveCollage = (args: SaveArgs, choice: SaveChoice) => callCommand('save_collage', { args, choice });
