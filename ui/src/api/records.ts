// Shapes of the records the back end sends (snake_case fields, as serialised). The records
// declared on the back end come from its declarations (wire.generated.ts).

import type { LatestItem } from './wire.generated';

export type {
  ActivityItem,
  ActivitySnapshot,
  ActivityTask,
  AnalysisOptions,
  AnalysisStatus,
  DuplicateStatus,
  FolderInfo,
  FolderRow,
  LatestItem,
  NoticeClear,
  NoticePayload,
  PeopleStatus,
  PhotoRow,
  ScanDone,
  ScanError,
} from './wire.generated';

export type MediaKind = 'photo' | 'video';
export type SortOrder = 'newest' | 'oldest';

export interface Bounds {
  south: number;
  west: number;
  north: number;
  east: number;
}

export interface DayGroup {
  day: string | null;
  count: number;
  first_index: number;
}

export interface UndoState {
  undo: string | null;
  redo: string | null;
}

export interface UndoEvent {
  what: 'done' | 'undone' | 'redone' | 'failed';
  label: string;
  note: string | null;
  tables: string[];
  state: UndoState;
}

export interface ScanProgress {
  folder_id: number | null;
  seen: number;
  indexed: number;
  to_index: number;
  place: string | null;
  latest: LatestItem | null;
}
