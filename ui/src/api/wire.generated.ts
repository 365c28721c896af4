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

export interface StepProgress {
  done: number;
  total: number;
}

/** The commands declared with their argument and answer records. */
export interface DeclaredCommands {
  list_folders: { args: Record<string, never>; answer: FolderRow[] };
  list_folder_info: { args: Record<string, never>; answer: FolderInfo[] };
  remove_folder: { args: { id: number }; answer: void };
  max_photo_id: { args: Record<string, never>; answer: number };
  get_photo: { args: { id: number }; answer: PhotoRow | null };
  live_clip: { args: { photoId: number }; answer: PhotoRow | null };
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
  hide_photos: { args: { ids: number[] }; answer: number };
  unhide_photos: { args: { ids: number[] }; answer: number };
  make_private: { args: { ids: number[] }; answer: number };
  release_private: { args: { ids: number[] }; answer: number };
  hidden_among: { args: { ids: number[] }; answer: number[] };
  hidden_count: { args: Record<string, never>; answer: number };
  set_show_hidden: { args: { on: boolean }; answer: void };
  pick_photo: { args: { id: number; picked: boolean }; answer: void };
  pick_many: { args: { ids: number[] }; answer: void };
  pick_ids: { args: Record<string, never>; answer: number[] };
  pick_video_count: { args: Record<string, never>; answer: number };
  list_picked: { args: Record<string, never>; answer: PhotoRow[] };
  list_picked_ids: { args: Record<string, never>; answer: number[] };
  clear_picks: { args: Record<string, never>; answer: void };
  photos_among: { args: { ids: number[]; photosOnly: boolean; limit: number }; answer: PhotoRow[] };
  kind_counts: { args: { ids: number[] }; answer: [number, number] };
  tag_photos: { args: { ids: number[]; tag: string }; answer: string };
  untag_photos: { args: { ids: number[]; tag: string }; answer: void };
  list_tagged: { args: { tag: string }; answer: PhotoRow[] };
  list_tagged_ids: { args: { tag: string }; answer: number[] };
  set_user_tag_filter: { args: { filter?: string | null }; answer: void };
  get_date_rules: { args: Record<string, never>; answer: DateRules };
  date_summary: { args: Record<string, never>; answer: DateSummary };
  set_date_rules: { args: { rules: DateRules }; answer: number };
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
  import_keep: { args: { source: number; which: string; dest: number; layout: string; subfolder?: string | null; tag?: string | null }; answer: void };
  import_stop: { args: Record<string, never>; answer: void };
  edit_get: { args: { id: number }; answer: Recipe | null };
  edit_ids: { args: { ids: number[] }; answer: number[] };
  edit_set: { args: { id: number; recipe: Recipe }; answer: void };
  save_folder_known: { args: { dir: string }; answer: boolean };
}

/** The catalogue's other commands, whose bodies read their arguments themselves. */
export type UndeclaredCommand =
  | 'list_photos'
  | 'count_photos'
  | 'list_day_groups'
  | 'list_geo_points'
  | 'set_tag_filter'
  | 'set_person_filter'
  | 'set_camera_filter'
  | 'set_missing_filter'
  | 'set_share_filter'
  | 'add_folder'
  | 'set_network_rescan'
  | 'suggest_folders'
  | 'suggest_more'
  | 'load_progress'
  | 'folder_states'
  | 'add_photos_library'
  | 'photo_share'
  | 'location_counts'
  | 'active_filters'
  | 'pick_all_matching'
  | 'list_filtered_ids'
  | 'photos_at'
  | 'photo_position'
  | 'tag_usage'
  | 'user_tags'
  | 'facet_counts'
  | 'undo'
  | 'redo'
  | 'undo_state'
  | 'list_bursts'
  | 'start_scan'
  | 'scan_folders'
  | 'cancel_scan'
  | 'list_tags'
  | 'tags_for'
  | 'search_photos'
  | 'edit_save_copy'
  | 'save_video_frame'
  | 'print_page'
  | 'save_poster'
  | 'open_in_default_player'
  | 'list_screens'
  | 'enter_full_screen'
  | 'leave_full_screen'
  | 'open_viewer_window'
  | 'set_window_menu'
  | 'list_trips'
  | 'trip_route'
  | 'suggest_home'
  | 'rename_trip'
  | 'place_for'
  | 'list_slideshows'
  | 'create_slideshow'
  | 'save_slideshow'
  | 'delete_slideshow'
  | 'duplicate_slideshow'
  | 'touch_slideshow'
  | 'slideshow_add'
  | 'slideshow_replace'
  | 'slideshow_remove'
  | 'slideshow_reorder'
  | 'slideshow_photos'
  | 'saver_slideshow'
  | 'quit_app'
  | 'slideshow_apply'
  | 'slideshow_daily_now'
  | 'set_desktop_picture'
  | 'set_lock_screen_picture'
  | 'open_lock_screen_settings'
  | 'os_status'
  | 'os_revert'
  | 'mosaic_status'
  | 'mosaic_cancel'
  | 'get_mosaic'
  | 'set_mosaic'
  | 'get_mosaic_built'
  | 'mosaic_index'
  | 'mosaic_draft'
  | 'mosaic_build'
  | 'mosaic_save'
  | 'list_providers'
  | 'get_mail_account'
  | 'save_mail_account'
  | 'delete_mail_account'
  | 'list_contacts'
  | 'save_contact'
  | 'delete_contact'
  | 'send_test_email'
  | 'send_email'
  | 'email_info'
  | 'email_photos'
  | 'share_photos'
  | 'copy_to_clipboard'
  | 'is_saver_mode'
  | 'show_in_folder'
  | 'cloud_state'
  | 'list_filter_sets'
  | 'save_filter_set'
  | 'rename_filter_set'
  | 'delete_filter_set'
  | 'find_places'
  | 'find_people'
  | 'find_prepare'
  | 'find_run'
  | 'find_more'
  | 'find_show'
  | 'find_cancel'
  | 'ask_moxel'
  | 'ask_feedback'
  | 'export_estimate'
  | 'export_run'
  | 'export_stop'
  | 'export_result'
  | 'export_show'
  | 'get_master_folder'
  | 'set_master_folder'
  | 'get_sync_subfolder'
  | 'set_sync_subfolder'
  | 'set_folder_feeds'
  | 'share_counts'
  | 'copy_to_master'
  | 'stop_master_copy'
  | 'master_copy_status'
  | 'onedrive_connected'
  | 'onedrive_connect'
  | 'onedrive_connect_stop'
  | 'onedrive_disconnect'
  | 'onedrive_account'
  | 'link_needs_copy'
  | 'open_web_link'
  | 'get_share_link'
  | 'email_onedrive_link'
  | 'stop_share_link'
  | 'collage_templates'
  | 'get_collage'
  | 'set_collage'
  | 'save_collage'
  | 'app_version'
  | 'emit'
  | 'known_folder'
  | 'open_dialog';

/** The back end's events declared with their payloads. */
export interface DeclaredEvents {
  'activity': ActivitySnapshot;
  'notice': NoticePayload;
  'notice-clear': NoticeClear;
  'analysis-latest': LatestItem;
  'analysis-status': AnalysisStatus;
  'people-status': PeopleStatus;
  'duplicate-status': DuplicateStatus;
  'scan-done': ScanDone;
  'scan-error': ScanError;
  'import-scan': ImportScanProgress;
  'import-scan-done': ImportScanDone;
  'import-extract': ImportExtractProgress;
  'import-extract-done': ImportExtractDone;
  'import-progress': ImportProgress;
  'import-done': ImportDone;
  'mosaic-index': StepProgress;
  'mosaic-build': StepProgress;
  'find-progress': StepProgress;
  'mail-progress': StepProgress;
}

/** The back end's other events. */
export type UndeclaredEvent =
  | 'undo-event'
  | 'scan-progress'
  | 'export-progress'
  | 'export-done'
  | 'master-copy-done'
  | 'mosaic-preview'
  | 'share-link-progress'
  | 'onedrive-code'
  | 'onedrive-state'
  | 'suggestion-looking'
  | 'suggestion-found'
  | 'suggestion-count'
  | 'suggestions-done'
  | 'frame-saved'
  | 'show-frame';
