// The folder side of the back end: the shell's open dialog, folder suggestions and the first
// run's progress and folder states.
import { callCommand, type ArgsOf } from './call';
import { besideSystemWindow } from '../widgets/modal';

export type {
  FolderState,
  FolderSuggestion,
  LibraryFolderRelation,
  LoadProgress,
  ScanStart,
  SuggestionCount,
} from './wire.generated';

export interface FileTypeFilter {
  name: string;
  extensions: string[];
}

export interface ChooseOptions {
  title?: string;
  start?: string | null;
}

/** The shell's folder chooser: the folder picked, or null when the dialog was cancelled. */
export const chooseFolder = (options: ChooseOptions = {}) =>
  besideSystemWindow(() =>
    callCommand('open_dialog', {
      directory: true,
      title: options.title ?? null,
      defaultPath: options.start ?? null,
    }),
  );

/** The user's Pictures or Documents folder when it is there; null when there is none to save in. */
export const knownFolder = (which: ArgsOf<'known_folder'>['which']) => callCommand('known_folder', { which });

/** The shell's file chooser with a type filter such as "Zip files" (zip). */
export const chooseFile = (filter: FileTypeFilter, options: ChooseOptions = {}) =>
  besideSystemWindow(() =>
    callCommand('open_dialog', {
      directory: false,
      title: options.title ?? null,
      defaultPath: options.start ?? null,
      filterName: filter.name,
      extensions: filter.extensions,
    }),
  );

export const ZIP_FILES: FileTypeFilter = { name: 'Zip files', extensions: ['zip'] };

/** Adds the folders to the library and starts (or queues) their scans. */
export const scanFolders = (paths: string[]) => callCommand('scan_folders', { paths });

// Folder suggestions and the first run's progress.
export const suggestFolders = () => callCommand('suggest_folders');
/** The standard places, less the paths already offered; starts a search of the other drives too. */
export const suggestMore = (paths: string[]) => callCommand('suggest_more', { paths });
export const loadProgress = (folderIds: number[]) => callCommand('load_progress', { folderIds });
export const folderStates = () => callCommand('folder_states');
/** What each path is to the library folders on disk: one of them, inside one, or holding one. */
export const folderRelations = (paths: string[]) => callCommand('folder_relations', { paths });

/** Photos or videos of one folder, for the first run's summary. */
export const countFolderItems = (folderId: number, kind: 'photo' | 'video') =>
  callCommand('count_photos', { folderId, kind });
