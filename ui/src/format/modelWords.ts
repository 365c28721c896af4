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

/**
 * Where a model sentence is read, so it names the retry button the reader can see: beside the
 * activity panel's "Retry", on the Settings page with its "Try again", or on a page with neither.
 */
export type ModelTextPlace = 'panel' | 'settings' | 'elsewhere';

const PRESS: Record<ModelTextPlace, string> = { panel: 'press Retry', settings: 'press Try again', elsewhere: `press Try again in ${WHERE}` };

/** The sentence for a model that could not be got or loaded, from the loader's error text. */
export function modelProblemText(kind: ModelKind, error: string | null, place: ModelTextPlace = 'elsewhere'): string {
  const name = MODEL_NAMES[kind];
  const raw = (error ?? '').trim();
  const which = place === 'settings' ? 'the list below says which files and where' : `${WHERE} says which files and where`;
  // Away from a button the sentence has just named the Settings page, so "there" points back to it.
  const handMade = `or put its files in place by hand (${which}), then ${place === 'elsewhere' ? 'press Try again there' : PRESS[place]}.`;
  if (raw.startsWith('download failed:')) {
    const why = raw.slice('download failed:'.length).trim();
    return `Moxel could not download the ${name}${why ? ` (${why})` : ''}. Connect this computer to the internet, ${handMade}`;
  }
  if (raw.startsWith('checksum mismatch for ')) {
    const file = raw.slice('checksum mismatch for '.length).trim();
    return `The ${name} file ${file} is damaged or of another version. Connect to the internet to fetch it again, ${handMade}`;
  }
  if (raw.startsWith('cannot ')) {
    return `Moxel could not save the ${name} (${raw}). Make room on the disk that holds Moxel's data folder, then ${PRESS[place]}.`;
  }
  const again = PRESS[place].replace(/^press/, 'Press');
  return `The ${name} could not be loaded${raw ? ` (${raw})` : ''}. ${again}; if it fails again, put its files in place by hand (${which}).`;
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

/**
 * What the first run's analysis waits for, for the features that are on: the waits in words (a
 * download under way, a model not there yet) and whether a model failed. A failure is not worded
 * here: the activity panel's model row says it, beside its Retry.
 */
export interface ModelsWait {
  text: string | null;
  failed: boolean;
  /** The models that analysis waits for, got or not. */
  waiting: ModelKind[];
}

/** What the analysis of one feature does meanwhile: runs, is turned off, or waits for its models. */
export type FeatureState = 'runs' | 'off' | 'waits';

export function featureStates(on: { tags: boolean; faces: boolean }, wait: ModelsWait | null): { tags: FeatureState; faces: FeatureState } {
  const state = (isOn: boolean, kind: ModelKind): FeatureState => (!isOn ? 'off' : wait?.waiting.includes(kind) ? 'waits' : 'runs');
  return { tags: state(on.tags, 'search'), faces: state(on.faces, 'faces') };
}

export function waitingForModels(
  on: { tags: boolean; faces: boolean },
  search: AnalysisStatus | null,
  faces: AnalysisStatus | null,
): ModelsWait | null {
  const held = [on.tags ? search : null, on.faces ? faces : null];
  const kinds: ModelKind[] = ['search', 'faces'];
  const failed = held.some((s) => s?.models === 'error');
  const waits = held
    .map((s, i) => (s && s.models !== 'error' ? modelWaitText(kinds[i], s) : null))
    .filter((p): p is string => p !== null);
  if (!failed && waits.length === 0) return null;
  const waiting = kinds.filter((kind, i) => modelWaitText(kind, held[i]) !== null);
  return { text: waits.length > 0 ? waits.join(' ') : null, failed, waiting };
}

/** The loader's raw text of a model task in the activity feed, turned into the same words, read beside the panel's Retry. */
export function modelTaskProblem(taskKind: string, note: string | null | undefined): string | null {
  if (taskKind === 'models') return modelProblemText('search', note ?? null, 'panel');
  if (taskKind === 'face_models') return modelProblemText('faces', note ?? null, 'panel');
  return null;
}
