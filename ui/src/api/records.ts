// Shapes of the records the back end sends (snake_case fields, as serialised). The records
// declared on the back end come from its declarations (wire.generated.ts).

export type {
  ActivityItem,
  ActivitySnapshot,
  ActivityTask,
  AnalysisOptions,
  AnalysisStatus,
  Bounds,
  DayGroup,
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
  ScanProgress,
  UndoEvent,
  UndoState,
} from './wire.generated';
import type { PhotoQuery, PhotoRow } from './wire.generated';

export type MediaKind = PhotoRow['kind'];
export type SortOrder = NonNullable<PhotoQuery['order']>;

