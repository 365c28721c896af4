// The words every screen uses about the analysis models: what is missing and what the user can do,
// in place of the loader's raw error text. One place, so the Processing dialog, the first run,
// People and Settings say the same thing.
import type { AnalysisStatus } from '../api/records';

export type ModelKind = 'search' | 'faces';

export const MODEL_NAMES: Record<ModelKind, string> = { search: 'search model', faces: 'face models' };

/** What each model is for, as Settings › Picture analysis names it. */
export const MODEL_USES: Record<ModelKind, string> = {
  search: 'Auto tags and searching by what the pictures show',
  faces: 'People',
};

const WHERE = 'Settings › Picture analysis';

/** The sentence for a model that could not be got or loaded, from the loader's error text. */
export function modelProblemText(kind: ModelKind, error: string | null): string {
  const name = MODEL_NAMES[kind];
  const raw = (error ?? '').trim();
  const handMade = `or put its files in place by hand (${WHERE} says which files and where), then press Try again there.`;
  if (raw.startsWith('download failed:')) {
    const why = raw.slice('download failed:'.length).trim();
    return `Moxel could not download the ${name}${why ? ` (${why})` : ''}. Connect this computer to the internet, ${handMade}`;
  }
  if (raw.startsWith('checksum mismatch for ')) {
    const file = raw.slice('checksum mismatch for '.length).trim();
    return `The ${name} file ${file} is damaged or of another version. Connect to the internet to fetch it again, ${handMade}`;
  }
  if (raw.startsWith('cannot ')) {
    return `Moxel could not save the ${name} (${raw}). Make room on the disk that holds Moxel's data folder, then press Try again in ${WHERE}.`;
  }
  return `The ${name} could not be loaded${raw ? ` (${raw})` : ''}. Press Try again in ${WHERE}; if it fails again, put its files in place by hand (that page says which files and where).`;
}

/** The model state of one feature that keeps analysis waiting, in words; null when nothing waits for it. */
export function modelWaitText(kind: ModelKind, status: AnalysisStatus | null): string | null {
  if (!status) return null;
  const name = MODEL_NAMES[kind];
  switch (status.models) {
    case 'error':
      return modelProblemText(kind, status.error);
    case 'downloading': {
      const share = status.model_total > 0 ? Math.floor((100 * status.model_done) / status.model_total) : 0;
      return `Waiting for the ${name}: downloading, ${share}% done.`;
    }
    case 'missing':
      return `Waiting for the ${name}, which ${kind === 'faces' ? 'are' : 'is'} not on this computer yet.`;
    default:
      return null;
  }
}

/** The first-run and People line for the features that are on: what the analysis waits for, or null. */
export function waitingForModels(
  on: { tags: boolean; faces: boolean },
  search: AnalysisStatus | null,
  faces: AnalysisStatus | null,
): string | null {
  const parts = [on.tags ? modelWaitText('search', search) : null, on.faces ? modelWaitText('faces', faces) : null];
  const shown = parts.filter((p): p is string => p !== null);
  return shown.length > 0 ? shown.join(' ') : null;
}

/** The loader's raw text of a model task in the activity feed, turned into the same words. */
export function modelTaskProblem(taskKind: string, note: string | null | undefined): string | null {
  if (taskKind === 'models') return modelProblemText('search', note ?? null);
  if (taskKind === 'face_models') return modelProblemText('faces', note ?? null);
  return null;
}
