// Shapes of the records the back end sends (snake_case fields, as serialised).

export type MediaKind = 'photo' | 'video';
export type SortOrder = 'newest' | 'oldest';

export interface Bounds {
  south: number;
  west: number;
  north: number;
  east: number;
}

export interface PhotoRow {
  id: number;
  folder_id: number;
  path: string;
  size: number;
  mtime: number;
  width: number | null;
  height: number | null;
  taken_at: number | null;
  camera: string | null;
  gps_lat: number | null;
  gps_lon: number | null;
  missing: boolean;
  kind: MediaKind;
  duration_ms: number | null;
}

export interface DayGroup {
  day: string | null;
  count: number;
  first_index: number;
}

export interface FolderInfo {
  id: number;
  path: string;
  count: number;
  feeds_master: boolean;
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

export interface ScanDone {
  folders: number;
  found: number;
}

export interface ScanError {
  folder_id: number | null;
  message: string;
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
