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
}

export interface TagUsage {
  name: string;
  on: number;
}

export interface UserTagCount {
  name: string;
  count: number;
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

export interface CloudState {
  source: string;
  online_only: boolean;
  problem: string | null;
}

export interface FoundPlace {
  key: string;
  name: string;
  label: string;
  kind: string;
  photos: number;
}

export interface UndoEvent {
  what: string;
  label: string;
  note: boolean;
  tables: string[];
  state: UndoState;
}

export interface LatestItem {
  id: number;
  mtime: number;
  size: number;
  name: string;
  folder: string;
  kind: 'photo' | 'video';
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

export interface StepProgress {
  done: number;
  total: number;
}

export interface SuggestionCount {
  path: string;
  n: number;
  capped: boolean;
}

/** The commands declared with their argument and answer records. */
export interface DeclaredCommands {
  list_folders: { args: Record<string, never>; answer: FolderRow[] };
  list_folder_info: { args: Record<string, never>; answer: FolderInfo[] };
  remove_folder: { args: { id: number }; answer: void };
  list_photos: { args: PhotoQuery & { offset: number; limit: number }; answer: PhotoRow[] };
  count_photos: { args: CountQuery; answer: number };
  list_day_groups: { args: PhotoQuery; answer: DayGroup[] };
  list_geo_points: { args: CountQuery; answer: GeoPoint[] };
  max_photo_id: { args: Record<string, never>; answer: number };
  get_photo: { args: { id: number }; answer: PhotoRow | null };
  live_clip: { args: { photoId: number }; answer: PhotoRow | null };
  set_tag_filter: { args: { tag?: string | null }; answer: void };
  set_person_filter: { args: { person?: number | null }; answer: void };
  set_camera_filter: { args: { camera?: string | null }; answer: void };
  set_missing_filter: { args: { kind?: string | null }; answer: void };
  set_share_filter: { args: { kind?: string | null }; answer: void };
  add_folder: { args: { path: string }; answer: number };
  set_network_rescan: { args: { minutes?: number | null }; answer: void };
  suggest_folders: { args: Record<string, never>; answer: FolderSuggestion[] };
  suggest_more: { args: Record<string, never>; answer: FolderSuggestion[] };
  load_progress: { args: { folderIds: number[] }; answer: LoadProgress };
  folder_states: { args: Record<string, never>; answer: FolderState[] };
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
  facet_counts: { args: ViewScope & { tag?: string | null; person?: number | null; camera?: string | null; utag?: string | null; tripDates: boolean; tripWindows: ([number, number])[]; recentSince?: number | null; missing?: string | null; share?: string | null }; answer: FacetCounts };
  undo: { args: Record<string, never>; answer: void };
  redo: { args: Record<string, never>; answer: void };
  undo_state: { args: Record<string, never>; answer: UndoState };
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
  import_keep: { args: { source: number; which: string; dest: number; layout: string; subfolder?: string | null; tag?: string | null }; answer: void };
  import_stop: { args: Record<string, never>; answer: void };
  edit_get: { args: { id: number }; answer: Recipe | null };
  edit_ids: { args: { ids: number[] }; answer: number[] };
  edit_set: { args: { id: number; recipe: Recipe }; answer: void };
  save_folder_known: { args: { dir: string }; answer: boolean };
  open_in_default_player: { args: { id: number }; answer: void };
  show_in_folder: { args: { id: number }; answer: void };
  cloud_state: { args: { id: number }; answer: CloudState | null };
  find_places: { args: { query: string; lang: string }; answer: FoundPlace[] };
  open_dialog: { args: { directory?: boolean | null; title?: string | null; defaultPath?: string | null; filterName?: string | null; extensions?: string[] | null }; answer: string | null };
}

/** The catalogue's other commands, whose bodies read their arguments themselves. */
export type UndeclaredCommand =
  | 'is_debug_build'
  | 'open_data_folder'
  | 'data_folder_path'
  | 'reset_library'
  | 'photos_library_available'
  | 'saver_hold'
  | 'build_info'
  | 'get_effort'
  | 'activity_snapshot'
  | 'get_analysis_options'
  | 'set_analysis_options'
  | 'set_effort'
  | 'perf_report'
  | 'perf_reset'
  | 'get_date_rules'
  | 'date_summary'
  | 'set_date_rules'
  | 'list_people'
  | 'faces_for'
  | 'face_overview'
  | 'unsorted_faces'
  | 'ignored_faces'
  | 'suggest_for_faces'
  | 'suggest_for_group'
  | 'hide_person'
  | 'confirm_faces'
  | 'ignore_faces'
  | 'unignore_faces'
  | 'list_face_people'
  | 'faces_of_person'
  | 'set_person_cover'
  | 'reject_faces'
  | 'unhide_person'
  | 'rename_person'
  | 'move_faces'
  | 'assign_group'
  | 'confirm_person'
  | 'split_group'
  | 'new_person_from_faces'
  | 'tidy_faces'
  | 'analysis_status'
  | 'people_status'
  | 'analysis_set_paused'
  | 'analysis_retry'
  | 'model_files_status'
  | 'duplicate_status'
  | 'duplicate_groups'
  | 'remove_duplicates'
  | 'set_duplicate_keeper'
  | 'edit_save_copy'
  | 'save_video_frame'
  | 'print_page'
  | 'save_poster'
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
  | 'list_filter_sets'
  | 'save_filter_set'
  | 'rename_filter_set'
  | 'delete_filter_set'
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
  | 'known_folder';

/** The back end's events declared with their payloads. */
export interface DeclaredEvents {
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
  'mosaic-index': StepProgress;
  'mosaic-build': StepProgress;
  'find-progress': StepProgress;
  'mail-progress': StepProgress;
  'suggestion-looking': string;
  'suggestion-found': FolderSuggestion;
  'suggestion-count': SuggestionCount;
  'suggestions-done': void;
}

/** The back end's other events. */
export type UndeclaredEvent =
  | 'activity'
  | 'notice'
  | 'notice-clear'
  | 'analysis-latest'
  | 'analysis-status'
  | 'people-status'
  | 'duplicate-status'
  | 'export-progress'
  | 'export-done'
  | 'master-copy-done'
  | 'mosaic-preview'
  | 'share-link-progress'
  | 'onedrive-code'
  | 'onedrive-state'
  | 'frame-saved'
  | 'show-frame';
