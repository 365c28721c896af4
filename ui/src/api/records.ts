// Shapes of the records the back end sends (snake_case fields, as serialised). The records
// declared on the back end come from its declarations (wire.generated.ts).

export type { Bounds, FolderInfo, FolderRow, PhotoRow, ScanDone, ScanError } from './wire.generated';

export type MediaKind = 'photo' | 'video';
export type SortOrder = 'newest' | 'oldest';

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

export interface AnalysisOptions {
  tags: boolean;
  faces: boolean;
}

export interface AnalysisStatus {
  models: string;
  model_done: number;
  model_total: number;
  done: number;
  total: number;
  paused: boolean;
  error: string | null;
}

export interface PeopleStatus extends AnalysisStatus {
  rev: number;
}

export interface DuplicateStatus {
  done: number;
  total: number;
  groups: number;
  extra_files: number;
  extra_bytes: number;
  hidden: number;
  paused: boolean;
  held: boolean;
}

export interface LatestItem {
  id: number;
  mtime: number;
  size: number;
  name: string;
  folder: string;
  kind: MediaKind;
}

export interface ScanProgress {
  folder_id: number | null;
  seen: number;
  indexed: number;
  to_index: number;
  place: string | null;
  latest: LatestItem | null;
}

export interface NoticePayload {
  key: string;
  kind: 'info' | 'problem';
  text: string;
}

export interface ActivityTask {
  kind: string;
  state: string;
  done: number;
  total: number | null;
  [field: string]: unknown;
}

export interface ActivitySnapshot {
  tasks: ActivityTask[];
  finished: ActivityTask[];
  eta_secs: number | null;
  now_ms: number;
}
