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
  format: string;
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

export interface Bounds {
  south: number;
  west: number;
  north: number;
  east: number;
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

export interface ShownFrame {
  id: number;
}

/** The commands declared with their argument and answer records. */
export interface DeclaredCommands {
  list_folders: { args: Record<string, never>; answer: FolderRow[] };
  list_folder_info: { args: Record<string, never>; answer: FolderInfo[] };
  remove_folder: { args: { id: number }; answer: void };
  max_photo_id: { args: Record<string, never>; answer: number };
  get_photo: { args: { id: number }; answer: PhotoRow | null };
  live_clip: { args: { photoId: number }; answer: PhotoRow | null };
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
  edit_save_copy: { args: { id: number; recipe: Recipe; choice: SaveChoice }; answer: string };
  save_folder_known: { args: { dir: string }; answer: boolean };
  save_video_frame: { args: Record<string, never>; answer: SavedFrame };
  print_page: { args: Record<string, never>; answer: void };
  list_screens: { args: Record<string, never>; answer: ScreenInfo[] };
  enter_full_screen: { args: { screen?: number | null }; answer: void };
  leave_full_screen: { args: Record<string, never>; answer: void };
  open_viewer_window: { args: Record<string, never>; answer: void };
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
  os_revert: { args: { what: string }; answer: string[] };
  is_saver_mode: { args: Record<string, never>; answer: boolean };
  list_filter_sets: { args: Record<string, never>; answer: FilterSet[] };
  save_filter_set: { args: { name: string; view?: BrowseView | null }; answer: FilterSet };
  rename_filter_set: { args: { id: number; name: string }; answer: FilterSet };
  delete_filter_set: { args: { id: number }; answer: void };
  collage_templates: { args: Record<string, never>; answer: CollageTemplate[] };
  get_collage: { args: Record<string, never>; answer: string | null };
  set_collage: { args: { doc: string }; answer: void };
  save_collage: { args: { args: SaveArgs; choice: SaveChoice }; answer: string };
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
  | 'get_date_rules'
  | 'date_summary'
  | 'set_date_rules'
  | 'facet_counts'
  | 'undo'
  | 'redo'
  | 'undo_state'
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
  | 'list_bursts'
  | 'start_scan'
  | 'scan_folders'
  | 'cancel_scan'
  | 'list_tags'
  | 'tags_for'
  | 'search_photos'
  | 'save_poster'
  | 'open_in_default_player'
  | 'set_window_menu'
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
  | 'show_in_folder'
  | 'cloud_state'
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
  | 'app_version'
  | 'emit'
  | 'known_folder'
  | 'open_dialog';

/** The back end's events declared with their payloads. */
export interface DeclaredEvents {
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
  'frame-saved': null;
  'show-frame': ShownFrame;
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
  | 'suggestions-done';
