// Shapes of the records the back end sends (snake_case fields, as serialised). The records
// declared on the back end come from its declarations (wire.generated.ts).

export type {
  Bounds,
  DayGroup,
  FolderInfo,
  FolderRow,
  LatestItem,
  PhotoRow,
  ScanDone,
  ScanError,
  ScanProgress,
  UndoEvent,
  UndoState,
} from './wire.generated';

export type MediaKind = 'photo' | 'video';
export type SortOrder = 'newest' | 'oldest';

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
