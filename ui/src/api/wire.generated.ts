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

export interface Bounds {
  south: number;
  west: number;
  north: number;
  east: number;
}

export interface SourceArg {
  which: string;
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

export interface MailProvider {
  id: string;
  label: string;
  host: string;
  port: number;
  security: 'starttls' | 'ssl';
  limit_mb: number;
  hint: string;
}

export interface MailAccount {
  display_name: string | null;
  email: string;
  provider: string;
  host: string;
  port: number;
  security: 'starttls' | 'ssl';
  limit_mb: number;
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
  save_folder_known: { args: { dir: string }; answer: boolean };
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
  email_info: { args: { ids: number[]; lang: string }; answer: EmailInfo };
  email_photos: { args: { ids: number[]; lang: string; mode: string; limitMb: number; subject?: string | null; to: string; body: string }; answer: EmailRoute };
  share_photos: { args: { ids: number[] }; answer: number };
  copy_to_clipboard: { args: { ids: number[]; form: string }; answer: void };
  find_people: { args: { names: string[]; exact: boolean }; answer: FindPeopleResult[] };
  find_prepare: { args: { plan: FindPlan }; answer: FindEstimate };
  find_run: { args: { plan: FindPlan; limit?: number | null }; answer: FindResult };
  find_more: { args: { run: number; count: number }; answer: number };
  find_show: { args: { run: number }; answer: number };
  find_cancel: { args: Record<string, never>; answer: void };
  ask_moxel: { args: { installId: string; body: string }; answer: AskReply };
  ask_feedback: { args: { installId: string; body: string }; answer: AskReply };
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
  | 'send_email'
  | 'is_saver_mode'
  | 'show_in_folder'
  | 'cloud_state'
  | 'list_filter_sets'
  | 'save_filter_set'
  | 'rename_filter_set'
  | 'delete_filter_set'
  | 'find_places'
  | 'export_estimate'
  | 'export_run'
  | 'export_stop'
  | 'export_result'
  | 'export_show'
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
  | 'suggestion-looking'
  | 'suggestion-found'
  | 'suggestion-count'
  | 'suggestions-done'
  | 'frame-saved'
  | 'show-frame';
