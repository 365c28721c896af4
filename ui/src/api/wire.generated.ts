// Generated from the back end's declarations of its commands, records and events by
// moxel_print_wire_types (`make wire-types`); a test fails when it is not current. Do not edit.

export interface FolderRow {
  id: number;
  path: string;
}

export interface FolderInfo {
  id: number;
  path: string;
  count: number;
  feeds_master: boolean;
}

export interface Bounds {
  south: number;
  west: number;
  north: number;
  east: number;
}

export interface ViewScope {
  folderId?: number | null;
  kind?: 'photo' | 'video' | null;
  bounds?: Bounds | null;
  maxId?: number | null;
  since?: number | null;
  until?: number | null;
}

export interface CountQuery extends ViewScope {
  search?: boolean | null;
}

export interface PhotoQuery extends CountQuery {
  order?: 'newest' | 'oldest' | null;
}

export interface ListingKey {
  id: number;
  takenAt: number | null;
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
  kind: 'photo' | 'video';
  duration_ms: number | null;
  missing: boolean;
}

export interface DayGroup {
  day: string | null;
  count: number;
  first_index: number;
}

export interface GeoPoint {
  id: number;
  lat: number;
  lon: number;
}

export interface BuildStamp {
  commit: string;
  modified: boolean;
}

export interface ActivityItem {
  name: string;
  bytes: number;
  secs: number;
  source: string;
  step: [number, number] | null;
}

export interface ActivityTask {
  kind: 'scan' | 'read' | 'thumbnails' | 'auto_tags' | 'faces' | 'analysing' | 'face_groups' | 'duplicates' | 'copy_to_master' | 'models' | 'face_models' | 'cloud_wait' | 'email' | 'export';
  state: 'running' | 'waiting' | 'paused' | 'error' | 'done';
  done: number;
  total: number | null;
  bytes_done: number;
  bytes_total: number | null;
  per_sec: number | null;
  bytes_per_sec: number | null;
  eta_secs: number | null;
  started_ms: number;
  finished_ms: number | null;
  waiting_secs: number | null;
  note: string | null;
  current: ActivityItem | null;
  items: ActivityItem[];
  place: string | null;
}

export interface ActivitySnapshot {
  tasks: ActivityTask[];
  finished: ActivityTask[];
  eta_secs: number | null;
  now_ms: number;
}

export interface AnalysisOptions {
  tags: boolean;
  faces: boolean;
}

export interface PerfStage {
  name: string;
  count: number;
  mean_ms: number;
  max_ms: number;
  total_secs: number;
  from_secs: number;
  to_secs: number;
  avg_threads: number;
}

export interface PerfReport {
  level: number;
  level_name: string;
  workers: number;
  max_workers: number;
  cores: number;
  photos_done: number;
  photos_per_sec: number | null;
  average_per_sec: number | null;
  stages: PerfStage[];
  memory_mb: number | null;
  private_mb: number | null;
  cpu_percent: number | null;
}

export interface FolderSuggestion {
  path: string;
  name: string;
  kind: 'known' | 'further';
  ticked: boolean;
  note: string | null;
  included_in: string | null;
}

export interface LoadProgress {
  photos: number;
  shown: number;
  hashed: number;
  tagged: number;
  scanned: number;
  faces: number;
  duplicates: number;
  pending: number;
  pending_videos: number;
}

export interface FolderState {
  id: number;
  state: string;
}

export interface LibraryFolderRelation {
  path: string;
  same: string | null;
  inside: string | null;
  holds: string | null;
}

export interface LocationCounts {
  without: number;
  undated: number;
  total: number;
}

export interface ActiveFilters {
  tag: string | null;
  person: number | null;
  camera: string | null;
  utag: string | null;
  missing: string | null;
  share: string | null;
  find: boolean;
  find_text: string | null;
}

export interface TagUsage {
  name: string;
  on: number;
}

export interface UserTagCount {
  name: string;
  count: number;
}

export interface DateRules {
  odd_years: number[];
  before_year: number | null;
  file_when_none: boolean;
  file_when_odd: boolean;
}

export interface DateSummary {
  total: number;
  odd: number;
  none_inside: number;
  from_file: number;
  undated: number;
}

export interface FacetCounts {
  photos: number;
  videos: number;
  folders: ([number, number])[];
  tags: ([string, number])[];
  tag_groups: number[];
  tag_group_names: string[];
  people: ([number, number])[];
  trips: number[];
  recent: number;
  cameras: ([string, string, number])[];
  no_location: number;
}

export interface UndoState {
  undo: string | null;
  redo: string | null;
}

export interface NamedPerson {
  id: number;
  name: string | null;
  count: number;
  face_id: number | null;
}

export interface PhotoFace {
  id: number;
  person_id: number | null;
  person_name: string | null;
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface FaceOverview {
  groups: number;
  people: number;
  unsorted: number;
  hidden: number;
  unchecked: number;
  rev: number;
}

export interface FaceRow {
  id: number;
  photo_id: number;
  mtime: number;
  size: number;
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface PersonSuggestion {
  person_id: number;
  name: string | null;
  score: number;
}

export interface UnsortedFace {
  tile: FaceRow;
  suggestion: PersonSuggestion | null;
}

export interface PersonRow {
  id: number;
  name: string | null;
  hidden: boolean;
  confirmed: boolean;
  photos: number;
  faces: number;
  unchecked: number;
  mixed: number | null;
  looks_mixed: boolean;
  samples: number[];
  custom_cover: boolean;
  suggestion: PersonSuggestion | null;
}

export interface AnalysisStatus {
  models: string;
  model_done: number;
  model_total: number;
  done: number;
  total: number;
  paused: boolean;
  error: string | null;
  unlisted: number;
}

export interface PeopleStatus {
  models: string;
  model_done: number;
  model_total: number;
  done: number;
  total: number;
  paused: boolean;
  rev: number;
  error: string | null;
  unlisted: number;
}

export interface ModelFileState {
  name: string;
  size: number;
  present: boolean;
}

export interface ModelFiles {
  model: 'search' | 'faces';
  version: string;
  folder: string;
  files: ModelFileState[];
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

export interface DuplicateGroup {
  hash: string;
  photos: PhotoRow[];
  keeper: number;
  synced: number[];
}

export interface Burst {
  photos: PhotoRow[];
  best: number;
}

export interface ScanStart {
  folder_ids: number[];
  queued: boolean;
}

export interface TagCount {
  tag: string;
  count: number;
  category: string;
  category_photos: number;
}

export interface PhotoTag {
  tag: string;
  score: number;
}

export interface ImportDrive {
  path: string;
  label: string;
  key: string;
  card: boolean;
}

export interface ImportSummary {
  photos: number;
  videos: number;
  bytes: number;
  new: number;
  kept_before: number;
  looks_same: number;
  first: number | null;
  last: number | null;
}

export interface ImportSource {
  id: number;
  path: string;
  label: string;
  key: string;
  scanning: boolean;
  extracting: boolean;
  inbox: boolean;
  summary: ImportSummary;
}

export interface ZipLook {
  name: string;
  photos: number;
  videos: number;
  other: number;
  archives: number;
  encrypted: number;
  unsafe_names: number;
  too_big: number;
  bytes: number;
  free: number;
  fits: boolean;
}

export interface Crop {
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface Recipe {
  v: number;
  turn: number;
  flip: boolean;
  crop: Crop | null;
  brightness: number;
  contrast: number;
  saturation: number;
  warmth: number;
  tint: number;
  mono: boolean;
}

export interface SaveChoice {
  dir: string | null;
  name: string;
  format: 'jpg' | 'jpeg' | 'png' | 'gif' | 'webp';
  quality: number;
  today: string | null;
  tag: string;
  library: boolean;
  show: boolean;
}

export interface SavedFrame {
  id: number;
  name: string;
}

export interface ScreenInfo {
  width: number;
  height: number;
  primary: boolean;
  current: boolean;
}

export interface MenuItemForm {
  id: string;
  text: string;
  enabled?: boolean | null;
  shortcut?: string | null;
  checked?: boolean | null;
}

export interface MenuForm {
  title: string;
  standard?: ('cut' | 'paste')[] | null;
  groups?: MenuItemForm[][] | null;
}

export interface Trip {
  start: string;
  end: string;
  since: number;
  until: number;
  nights: number;
  days: number;
  photos: number;
  videos: number;
  name: string | null;
}

export interface TripStop {
  lat: number;
  lon: number;
  first: string;
  last: string;
  days: number;
  items: number;
}

export interface TripRoute {
  stops: TripStop[];
  path: number[];
}

export interface PlaceName {
  landmark: string | null;
  locality: string | null;
}

export interface LiveFilter {
  folder_id: number | null;
  kind: 'photo' | 'video' | null;
  bounds: Bounds | null;
  since: number | null;
  until: number | null;
  tag: string | null;
  person: number | null;
  camera: string | null;
  utag: string | null;
  label: string | null;
  recent_days: number | null;
  set_name: string | null;
}

export interface Slideshow {
  id: number;
  name: string;
  kind: 'fixed' | 'live';
  filter: LiveFilter | null;
  cap: number;
  seconds: number;
  order: 'shuffle' | 'oldest' | 'newest' | 'arranged';
  transition: 'fade' | 'zoom' | 'cut';
  fit: 'fit' | 'fill';
  caption: boolean;
  screen_saver: boolean;
  daily_desktop: boolean;
  daily_lock: boolean;
  last_used: number;
  count: number;
}

export interface SaverSlideshow {
  show: Slideshow;
  photos: PhotoRow[];
}

export interface OsItemState {
  ours: boolean;
  original: string | null;
}

export interface OsStatus {
  desktop: OsItemState;
  lock: OsItemState;
  saver: OsItemState;
  scheduled: boolean;
  supported: boolean;
}

export interface MosaicStatus {
  phase: string;
  done: number;
  total: number;
}

export interface BuiltInfo {
  key: string;
  width: number;
  height: number;
  dpi: number;
  levels: number;
  built_at: number;
  cols: number;
  rows: number;
}

export interface SourceArg {
  which: 'library' | 'picked' | 'browse' | 'tag';
  tag?: string | null;
  order?: 'newest' | 'oldest' | null;
  folder_id?: number | null;
  kind?: 'photo' | 'video' | null;
  bounds?: Bounds | null;
  max_id?: number | null;
  since?: number | null;
  until?: number | null;
  search?: boolean | null;
}

export interface MosaicIndexResult {
  candidates: number;
  skipped: number;
}

export interface DraftArgs {
  source: SourceArg;
  target: number;
  focus_x: number;
  focus_y: number;
  zoom: number;
  paper_w_mm: number;
  paper_h_mm: number;
  dpi: number;
  tile_mm: number;
  gap: number;
  blend: number;
}

export interface MosaicDraft {
  jpeg_base64: string;
  cols: number;
  rows: number;
  tiles: number;
  photos: number;
  skipped: number;
  gap_used: number;
  key: string;
}

export interface MailProvider {
  id: string;
  label: string;
  host: string;
  port: number;
  limit_mb: number;
  hint: string;
  security: 'starttls' | 'ssl';
}

export interface MailAccount {
  email: string;
  provider: string;
  security: 'starttls' | 'ssl';
  host: string;
  port: number;
  limit_mb: number;
  display_name: string | null;
}

export interface MailAccountState {
  account: MailAccount | null;
  has_password: boolean;
}

export interface Contact {
  id: number;
  nickname: string;
  name: string | null;
  email: string;
}

export interface NewContact {
  id?: number | null;
  name?: string | null;
  nickname: string;
  email: string;
}

export interface RecipientRef {
  contact_id?: number | null;
  email?: string | null;
}

export interface SendEmailRequest {
  indexes: number[];
  order?: 'newest' | 'oldest' | null;
  folder_id?: number | null;
  kind?: 'photo' | 'video' | null;
  bounds?: Bounds | null;
  max_id?: number | null;
  since?: number | null;
  until?: number | null;
  search?: boolean | null;
  to: RecipientRef[];
  subject: string;
  message: string;
  size: 'small' | 'medium' | 'original';
  ids?: number[] | null;
}

export interface EmailInfo {
  count: number;
  photos: number;
  videos: number;
  total_bytes: number;
  largest_bytes: number;
  subject: string;
}

export interface EmailRoute {
  route: string;
  emails: number;
}

export interface CloudState {
  source: string;
  online_only: boolean;
  problem: string | null;
}

export interface FilterSet {
  id: number;
  name: string;
  filter: LiveFilter;
}

export interface BrowseView {
  folderId: number | null;
  kind: 'photo' | 'video' | null;
  bounds: Bounds | null;
  since: number | null;
  until: number | null;
  label: string | null;
  recentDays: number | null;
}

export interface FoundPlace {
  key: string;
  name: string;
  label: string;
  kind: string;
  photos: number;
}

export interface FoundPerson {
  id: number;
  name: string;
  photos: number;
}

export interface FindPeopleResult {
  asked: string;
  options: FoundPerson[];
}

export interface FindPlan {
  from: number | null;
  to: number | null;
  people: number[];
  places: string[];
  contents: string | null;
}

export interface FindEstimate {
  narrowed: number;
  pictures: number;
  secs_per_picture: number;
}

export interface FindResult {
  narrowed: number;
  looked_at: number;
  shown: number;
  unchecked: number;
  left_out: number;
  stopped: boolean;
  run: number;
}

export interface AskReply {
  status: number;
  body: string;
}

export interface OptionsDto {
  size: 'smaller' | 'original';
  to_jpg: boolean;
  names: 'keep' | 'date-first';
  layout: 'moxel' | 'year-date' | 'year-month' | 'flat';
  include_private: boolean;
  include_hidden: boolean;
  list_file: boolean;
}

export interface ExportLeftOut {
  private: number;
  hidden: number;
  extra_copies: number;
  missing: number;
}

export interface ExportEstimate {
  items: number;
  bytes: number;
  left_out: ExportLeftOut;
  private_in_set: number;
  hidden_in_set: number;
  heic_in_set: number;
  free_bytes: number | null;
  dest_exists: boolean;
}

export interface ToDto {
  kind: 'folder' | 'zip';
  path: string;
}

export interface ExportReport {
  exported: number;
  bytes: number;
  problems: string[];
  skipped: number;
  stopped: boolean;
  failed: string | null;
  output: string;
}

export interface ExportResult {
  error: string | null;
  report: ExportReport | null;
}

export interface ShareCounts {
  unsynced: number;
  private: number;
}

export interface Report {
  at: number;
  copied: number;
  already: number;
  failed: number;
  paused: string | null;
  problems: string[];
  seconds: number;
  bytes: number;
}

export interface MasterCopyStatus {
  pending: number;
  copied: number;
  running: boolean;
  last: Report | null;
}

export interface OneDriveAccount {
  name: string;
  email: string;
  used: number;
  total: number;
  shared_items: number;
  shared_bytes: number;
}

export interface CollageCell {
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface CollageTemplate {
  id: string;
  label: string;
  cells: CollageCell[];
}

export interface FrameArg {
  photo_id: number;
  x: number;
  y: number;
  w: number;
  h: number;
  focus_x: number;
  focus_y: number;
  zoom: number;
}

export interface SaveArgs {
  paper_w_mm: number;
  paper_h_mm: number;
  dpi: number;
  background: string;
  corner_mm: number;
  border_mm: number;
  border_colour: string;
  shadow: boolean;
  frames: FrameArg[];
}

export interface NoticePayload {
  key: string;
  kind: 'info' | 'problem';
  text: string;
}

export interface NoticeClear {
  key: string;
}

export interface LatestItem {
  id: number;
  mtime: number;
  size: number;
  name: string;
  folder: string;
  kind: 'photo' | 'video';
}

export interface UndoEvent {
  what: string;
  label: string;
  note: boolean;
  tables: string[];
  state: UndoState;
}

export interface ScanProgress {
  folder_id: number;
  seen: number;
  indexed: number;
  to_index: number;
  latest: LatestItem | null;
  place: string;
}

export interface ScanDone {
  folders: number;
  found: number;
}

export interface ScanError {
  folder_id: number;
  message: string;
}

export interface ImportScanProgress {
  source: number;
  seen: number;
  indexed: number;
  to_index: number;
}

export interface ImportScanDone {
  source: number;
  error: string | null;
  summary: ImportSummary | null;
  warning: string | null;
}

export interface ImportExtractProgress {
  source: number;
  done: number;
  total: number;
  bytes_done: number;
  bytes_total: number;
  photos: number;
  videos: number;
}

export interface ZipExtractReport {
  extracted: number;
  bytes: number;
  failed: number;
  problems: string[];
  stopped: boolean;
}

export interface ImportExtractDone {
  source: number;
  error: string | null;
  report: ZipExtractReport | null;
}

export interface ImportProgress {
  done: number;
  total: number;
  bytes_done: number;
  bytes_total: number;
}

export interface ImportReport {
  batch: number;
  copied: number;
  already: number;
  failed: number;
  problems: string[];
  bytes: number;
  stopped: boolean;
}

export interface ImportDone {
  source: number;
  error: string | null;
  report: ImportReport | null;
}

export interface ExportProgress {
  done: number;
  total: number;
  bytes_done: number;
  bytes_total: number;
  current: string;
}

export interface StepProgress {
  done: number;
  total: number;
}

export interface MosaicPreview {
  jpeg_base64: string;
}

export interface ShareLinkProgress {
  phase: string;
  file: string;
  done: number;
  total: number;
  mbps: number;
}

export interface OneDriveCode {
  code: string;
  url: string;
}

export interface SuggestionCount {
  path: string;
  n: number;
  capped: boolean;
}

export interface ShownFrame {
  id: number;
}

export interface MenuChosen {
  id: string;
}

/** The commands declared with their argument and answer records. */
export interface DeclaredCommands {
  list_folders: { args: Record<string, never>; answer: FolderRow[] };
  list_folder_info: { args: Record<string, never>; answer: FolderInfo[] };
  remove_folder: { args: { id: number }; answer: void };
  list_photos: { args: PhotoQuery & { offset: number; limit: number; after?: ListingKey | null }; answer: PhotoRow[] };
  count_photos: { args: CountQuery; answer: number };
  list_day_groups: { args: PhotoQuery; answer: DayGroup[] };
  list_geo_points: { args: CountQuery; answer: GeoPoint[] };
  max_photo_id: { args: Record<string, never>; answer: number };
  get_photo: { args: { id: number }; answer: PhotoRow | null };
  live_clip: { args: { photoId: number }; answer: PhotoRow | null };
  set_tag_filter: { args: { tag?: string | null }; answer: void };
  set_person_filter: { args: { person?: number | null }; answer: void };
  set_camera_filter: { args: { camera?: string | null }; answer: void };
  set_missing_filter: { args: { kind?: 'location' | null }; answer: void };
  set_share_filter: { args: { kind?: 'new' | 'private' | null }; answer: void };
  is_debug_build: { args: Record<string, never>; answer: boolean };
  open_data_folder: { args: Record<string, never>; answer: void };
  data_folder_path: { args: Record<string, never>; answer: string };
  reset_library: { args: Record<string, never>; answer: void };
  photos_library_available: { args: Record<string, never>; answer: boolean };
  saver_hold: { args: Record<string, never>; answer: boolean };
  build_info: { args: Record<string, never>; answer: BuildStamp };
  get_effort: { args: Record<string, never>; answer: number };
  activity_snapshot: { args: Record<string, never>; answer: ActivitySnapshot };
  get_analysis_options: { args: Record<string, never>; answer: AnalysisOptions };
  set_analysis_options: { args: { tags: boolean; faces: boolean }; answer: void };
  set_effort: { args: { level: number }; answer: void };
  perf_report: { args: Record<string, never>; answer: PerfReport };
  perf_reset: { args: Record<string, never>; answer: void };
  add_folder: { args: { path: string }; answer: number };
  set_network_rescan: { args: { minutes?: number | null }; answer: void };
  suggest_folders: { args: Record<string, never>; answer: FolderSuggestion[] };
  suggest_more: { args: { paths: string[] }; answer: FolderSuggestion[] };
  load_progress: { args: { folderIds: number[] }; answer: LoadProgress };
  folder_states: { args: Record<string, never>; answer: FolderState[] };
  folder_relations: { args: { paths: string[] }; answer: LibraryFolderRelation[] };
  add_photos_library: { args: Record<string, never>; answer: void };
  hide_photos: { args: { ids: number[] }; answer: number };
  unhide_photos: { args: { ids: number[] }; answer: number };
  make_private: { args: { ids: number[] }; answer: number };
  release_private: { args: { ids: number[] }; answer: number };
  hidden_among: { args: { ids: number[] }; answer: number[] };
  hidden_count: { args: Record<string, never>; answer: number };
  set_show_hidden: { args: { on: boolean }; answer: void };
  photo_share: { args: { id: number }; answer: number };
  location_counts: { args: Record<string, never>; answer: LocationCounts };
  active_filters: { args: Record<string, never>; answer: ActiveFilters };
  pick_photo: { args: { id: number; picked: boolean }; answer: void };
  pick_many: { args: { ids: number[] }; answer: void };
  pick_all_matching: { args: PhotoQuery; answer: number };
  pick_ids: { args: Record<string, never>; answer: number[] };
  pick_video_count: { args: Record<string, never>; answer: number };
  list_picked: { args: Record<string, never>; answer: PhotoRow[] };
  list_picked_ids: { args: Record<string, never>; answer: number[] };
  clear_picks: { args: Record<string, never>; answer: void };
  list_filtered_ids: { args: PhotoQuery; answer: number[] };
  photos_among: { args: { ids: number[]; photosOnly: boolean; limit: number }; answer: PhotoRow[] };
  kind_counts: { args: { ids: number[] }; answer: [number, number] };
  photos_at: { args: PhotoQuery & { indexes: number[] }; answer: PhotoRow[] };
  photo_position: { args: PhotoQuery & { id: number }; answer: number | null };
  tag_photos: { args: { ids: number[]; tag: string }; answer: string };
  untag_photos: { args: { ids: number[]; tag: string }; answer: void };
  tag_usage: { args: { ids: number[] }; answer: TagUsage[] };
  user_tags: { args: Record<string, never>; answer: UserTagCount[] };
  list_tagged: { args: { tag: string }; answer: PhotoRow[] };
  list_tagged_ids: { args: { tag: string }; answer: number[] };
  set_user_tag_filter: { args: { filter?: string | null }; answer: void };
  get_date_rules: { args: Record<string, never>; answer: DateRules };
  date_summary: { args: Record<string, never>; answer: DateSummary };
  set_date_rules: { args: { rules: DateRules }; answer: number };
  facet_counts: { args: ViewScope & { tag?: string | null; person?: number | null; camera?: string | null; utag?: string | null; tripDates: boolean; tripWindows: ([number, number])[]; recentSince?: number | null; missing?: string | null; share?: string | null }; answer: FacetCounts };
  undo: { args: Record<string, never>; answer: void };
  redo: { args: Record<string, never>; answer: void };
  undo_state: { args: Record<string, never>; answer: UndoState };
  list_people: { args: Record<string, never>; answer: NamedPerson[] };
  faces_for: { args: { photoId: number }; answer: PhotoFace[] };
  face_overview: { args: Record<string, never>; answer: FaceOverview };
  unsorted_faces: { args: { offset?: number | null; limit?: number | null }; answer: UnsortedFace[] };
  ignored_faces: { args: { offset?: number | null; limit?: number | null }; answer: FaceRow[] };
  suggest_for_faces: { args: { faceIds: number[] }; answer: PersonSuggestion[] };
  suggest_for_group: { args: { id: number }; answer: PersonSuggestion[] };
  hide_person: { args: { id: number }; answer: void };
  confirm_faces: { args: { faceIds: number[] }; answer: void };
  ignore_faces: { args: { faceIds: number[] }; answer: void };
  unignore_faces: { args: { faceIds: number[] }; answer: void };
  list_face_people: { args: { view: 'groups' | 'people' | 'hidden' }; answer: PersonRow[] };
  faces_of_person: { args: { personId: number; offset?: number | null; limit?: number | null; order: 'best' | 'doubtful' | 'unchecked' }; answer: FaceRow[] };
  set_person_cover: { args: { person: number; face?: number | null }; answer: void };
  reject_faces: { args: { faceIds: number[] }; answer: void };
  unhide_person: { args: { id: number }; answer: void };
  rename_person: { args: { id: number; name?: string | null }; answer: number };
  move_faces: { args: { faceIds: number[]; personId: number }; answer: void };
  assign_group: { args: { from: number; into: number }; answer: void };
  confirm_person: { args: { id: number }; answer: void };
  split_group: { args: { id: number }; answer: number };
  new_person_from_faces: { args: { faceIds: number[]; name?: string | null }; answer: number };
  tidy_faces: { args: Record<string, never>; answer: boolean };
  analysis_status: { args: Record<string, never>; answer: AnalysisStatus };
  people_status: { args: Record<string, never>; answer: PeopleStatus };
  analysis_set_paused: { args: { paused: boolean }; answer: void };
  analysis_retry: { args: Record<string, never>; answer: void };
  model_files_status: { args: Record<string, never>; answer: ModelFiles[] };
  duplicate_status: { args: Record<string, never>; answer: DuplicateStatus };
  duplicate_groups: { args: { withSynced?: boolean | null }; answer: DuplicateGroup[] };
  remove_duplicates: { args: { ids: number[] }; answer: number[] };
  set_duplicate_keeper: { args: { id: number }; answer: void };
  list_bursts: { args: Record<string, never>; answer: Burst[] };
  start_scan: { args: { folderId?: number | null; full?: boolean | null }; answer: void };
  scan_folders: { args: { paths: string[] }; answer: ScanStart };
  cancel_scan: { args: Record<string, never>; answer: void };
  list_tags: { args: Record<string, never>; answer: TagCount[] };
  tags_for: { args: { photoId: number }; answer: PhotoTag[] };
  search_photos: { args: { text: string }; answer: number };
  import_available: { args: Record<string, never>; answer: ImportDrive[] };
  import_sources: { args: Record<string, never>; answer: ImportSource[] };
  import_zip_look: { args: { path: string }; answer: ZipLook };
  import_zip_extract: { args: { path: string }; answer: number };
  import_discard: { args: { id: number }; answer: void };
  import_close: { args: { id: number }; answer: void };
  import_open: { args: { path: string; label?: string | null }; answer: number };
  import_rescan: { args: { id: number }; answer: void };
  import_summary: { args: { id: number }; answer: ImportSummary };
  import_picked_count: { args: { source: number }; answer: number };
  import_keep: { args: { source: number; dest: number; subfolder?: string | null; tag?: string | null; layout: 'year-date' | 'year-month' | 'flat'; which: 'new' | 'picked' | 'unpicked' }; answer: void };
  import_stop: { args: Record<string, never>; answer: void };
  edit_get: { args: { id: number }; answer: Recipe | null };
  edit_ids: { args: { ids: number[] }; answer: number[] };
  edit_set: { args: { id: number; recipe: Recipe }; answer: void };
  edit_save_copy: { args: { id: number; recipe: Recipe; choice: SaveChoice }; answer: string };
  save_folder_known: { args: { dir: string }; answer: boolean };
  save_video_frame: { args: Record<string, never>; answer: SavedFrame };
  print_page: { args: Record<string, never>; answer: void };
  save_poster: { args: { id: number; bytes: number[] }; answer: void };
  open_in_default_player: { args: { id: number }; answer: void };
  list_screens: { args: Record<string, never>; answer: ScreenInfo[] };
  enter_full_screen: { args: { screen?: number | null }; answer: void };
  leave_full_screen: { args: Record<string, never>; answer: void };
  open_viewer_window: { args: Record<string, never>; answer: void };
  set_window_menu: { args: { menus: MenuForm[] }; answer: boolean };
  list_trips: { args: { homeLat: number; homeLon: number; radiusKm: number; minNights: number }; answer: Trip[] };
  trip_route: { args: { since: number; until: number; homeLat: number; homeLon: number; radiusKm: number; stopKm: number }; answer: TripRoute };
  suggest_home: { args: Record<string, never>; answer: [number, number] | null };
  rename_trip: { args: { since: number; until: number; name: string }; answer: void };
  place_for: { args: { lat: number; lon: number; lang: string; background?: boolean | null }; answer: PlaceName | null };
  list_slideshows: { args: Record<string, never>; answer: Slideshow[] };
  create_slideshow: { args: { name: string; kind: 'fixed' | 'live'; ids: number[]; setId?: number | null }; answer: Slideshow };
  save_slideshow: { args: { show: Slideshow }; answer: void };
  delete_slideshow: { args: { id: number }; answer: void };
  duplicate_slideshow: { args: { id: number; name: string }; answer: Slideshow };
  touch_slideshow: { args: { id: number }; answer: void };
  slideshow_add: { args: { id: number; ids: number[]; at?: number | null }; answer: void };
  slideshow_replace: { args: { id: number; ids: number[] }; answer: void };
  slideshow_remove: { args: { id: number; ids: number[] }; answer: void };
  slideshow_reorder: { args: { id: number; ids: number[] }; answer: void };
  slideshow_photos: { args: { id: number }; answer: PhotoRow[] };
  saver_slideshow: { args: Record<string, never>; answer: SaverSlideshow | null };
  quit_app: { args: Record<string, never>; answer: void };
  slideshow_apply: { args: Record<string, never>; answer: string[] };
  slideshow_daily_now: { args: Record<string, never>; answer: string[] };
  set_desktop_picture: { args: { id: number }; answer: void };
  set_lock_screen_picture: { args: { id: number }; answer: void };
  open_lock_screen_settings: { args: Record<string, never>; answer: void };
  os_status: { args: Record<string, never>; answer: OsStatus };
  os_revert: { args: { what: 'desktop' | 'lock' | 'saver' | 'daily' | 'all' }; answer: string[] };
  mosaic_status: { args: Record<string, never>; answer: MosaicStatus };
  mosaic_cancel: { args: Record<string, never>; answer: void };
  get_mosaic: { args: Record<string, never>; answer: string | null };
  set_mosaic: { args: { doc: string }; answer: void };
  get_mosaic_built: { args: Record<string, never>; answer: BuiltInfo | null };
  mosaic_index: { args: { source: SourceArg }; answer: MosaicIndexResult };
  mosaic_draft: { args: { args: DraftArgs }; answer: MosaicDraft };
  mosaic_build: { args: { args: DraftArgs }; answer: BuiltInfo };
  mosaic_save: { args: { choice: SaveChoice }; answer: string };
  list_providers: { args: Record<string, never>; answer: MailProvider[] };
  get_mail_account: { args: Record<string, never>; answer: MailAccountState };
  save_mail_account: { args: { account: MailAccount; password?: string | null }; answer: void };
  delete_mail_account: { args: Record<string, never>; answer: void };
  list_contacts: { args: Record<string, never>; answer: Contact[] };
  save_contact: { args: { contact: NewContact }; answer: Contact };
  delete_contact: { args: { id: number }; answer: void };
  send_test_email: { args: Record<string, never>; answer: void };
  send_email: { args: { request: SendEmailRequest }; answer: string[] };
  email_info: { args: { ids: number[]; lang: string }; answer: EmailInfo };
  email_photos: { args: { ids: number[]; lang: string; mode: 'asis' | 'smaller' | 'split'; limitMb: number; subject?: string | null; to: string; body: string }; answer: EmailRoute };
  share_photos: { args: { ids: number[] }; answer: number };
  copy_to_clipboard: { args: { ids: number[]; form: 'photo' | 'files' | 'image' | 'paths' }; answer: void };
  is_saver_mode: { args: Record<string, never>; answer: boolean };
  show_in_folder: { args: { id: number }; answer: void };
  cloud_state: { args: { id: number }; answer: CloudState | null };
  list_filter_sets: { args: Record<string, never>; answer: FilterSet[] };
  save_filter_set: { args: { name: string; view?: BrowseView | null }; answer: FilterSet };
  rename_filter_set: { args: { id: number; name: string }; answer: FilterSet };
  delete_filter_set: { args: { id: number }; answer: void };
  find_places: { args: { query: string; lang: string }; answer: FoundPlace[] };
  find_people: { args: { names: string[]; exact: boolean }; answer: FindPeopleResult[] };
  find_prepare: { args: { plan: FindPlan }; answer: FindEstimate };
  find_run: { args: { plan: FindPlan; limit?: number | null }; answer: FindResult };
  find_more: { args: { run: number; count: number }; answer: number };
  find_show: { args: { run: number }; answer: number };
  find_cancel: { args: Record<string, never>; answer: void };
  ask_moxel: { args: { installId: string; body: string }; answer: AskReply };
  ask_feedback: { args: { installId: string; body: string }; answer: AskReply };
  export_estimate: { args: { ids: number[]; opts: OptionsDto; dest?: string | null }; answer: ExportEstimate };
  export_run: { args: { ids: number[]; opts: OptionsDto; to: ToDto }; answer: void };
  export_stop: { args: Record<string, never>; answer: void };
  export_result: { args: Record<string, never>; answer: ExportResult | null };
  export_show: { args: Record<string, never>; answer: void };
  get_master_folder: { args: Record<string, never>; answer: string | null };
  set_master_folder: { args: { path?: string | null }; answer: void };
  get_sync_subfolder: { args: Record<string, never>; answer: string | null };
  set_sync_subfolder: { args: { name: string }; answer: void };
  set_folder_feeds: { args: { id: number; feeds: boolean }; answer: void };
  share_counts: { args: Record<string, never>; answer: ShareCounts };
  copy_to_master: { args: Record<string, never>; answer: void };
  stop_master_copy: { args: Record<string, never>; answer: void };
  master_copy_status: { args: Record<string, never>; answer: MasterCopyStatus };
  onedrive_connected: { args: Record<string, never>; answer: boolean };
  onedrive_connect: { args: Record<string, never>; answer: void };
  onedrive_connect_stop: { args: Record<string, never>; answer: void };
  onedrive_disconnect: { args: Record<string, never>; answer: void };
  onedrive_account: { args: Record<string, never>; answer: OneDriveAccount };
  link_needs_copy: { args: { ids: number[] }; answer: boolean };
  open_web_link: { args: { url: string }; answer: void };
  get_share_link: { args: { ids: number[] }; answer: string };
  email_onedrive_link: { args: { ids: number[]; subject?: string | null; to: string; body: string }; answer: void };
  stop_share_link: { args: Record<string, never>; answer: void };
  collage_templates: { args: Record<string, never>; answer: CollageTemplate[] };
  get_collage: { args: Record<string, never>; answer: string | null };
  set_collage: { args: { doc: string }; answer: void };
  save_collage: { args: { args: SaveArgs; choice: SaveChoice }; answer: string };
  app_version: { args: Record<string, never>; answer: string };
  emit: { args: { event: string; payload?: unknown | null }; answer: void };
  known_folder: { args: { which: 'pictures' | 'documents' }; answer: string | null };
  open_dialog: { args: { directory?: boolean | null; title?: string | null; defaultPath?: string | null; filterName?: string | null; extensions?: string[] | null }; answer: string | null };
}

/** The catalogue's other commands, whose bodies read their arguments themselves. */
export type UndeclaredCommand = never;

/** The back end's events declared with their payloads. */
export interface DeclaredEvents {
  'activity': ActivitySnapshot;
  'notice': NoticePayload;
  'notice-clear': NoticeClear;
  'analysis-latest': LatestItem;
  'analysis-status': AnalysisStatus;
  'people-status': PeopleStatus;
  'duplicate-status': DuplicateStatus;
  'undo-event': UndoEvent;
  'scan-progress': ScanProgress;
  'scan-done': ScanDone;
  'scan-error': ScanError;
  'import-scan': ImportScanProgress;
  'import-scan-done': ImportScanDone;
  'import-extract': ImportExtractProgress;
  'import-extract-done': ImportExtractDone;
  'import-progress': ImportProgress;
  'import-done': ImportDone;
  'export-progress': ExportProgress;
  'export-done': ExportResult | null;
  'master-copy-done': Report | null;
  'mosaic-index': StepProgress;
  'mosaic-build': StepProgress;
  'mosaic-preview': MosaicPreview;
  'find-progress': StepProgress;
  'mail-progress': StepProgress;
  'share-link-progress': ShareLinkProgress;
  'onedrive-code': OneDriveCode;
  'onedrive-state': boolean;
  'suggestion-looking': string;
  'suggestion-found': FolderSuggestion;
  'suggestion-count': SuggestionCount;
  'suggestions-done': null;
  'frame-saved': null;
  'show-frame': ShownFrame;
  'menu-chosen': MenuChosen;
}

/** The back end's other events. */
export type UndeclaredEvent = never;
