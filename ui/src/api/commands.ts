// Typed wrappers of the commands the front end calls; every one goes through callCommand.
import { callCommand, callOnce, callWithBody } from './call';
import type { AnalysisOptions } from './records';
import { countArgs, queryArgs, type BrowseQuery } from './query';

export const isSaverMode = () => callOnce('is_saver_mode');

// Folders and scanning.
export const listFolders = () => callCommand('list_folders');
export const removeFolder = (id: number) => callCommand('remove_folder', { id });
export const startScan = () => callCommand('start_scan', { folderId: null, full: false });
export const setNetworkRescan = (minutes: number | null) => callCommand('set_network_rescan', { minutes });
export const photosLibraryAvailable = () => callCommand('photos_library_available');

// The Browse listing.
export const maxPhotoId = () => callCommand('max_photo_id');
export const countPhotos = (q: BrowseQuery) => callCommand('count_photos', countArgs(q));
export const listDayGroups = (q: BrowseQuery) => callCommand('list_day_groups', queryArgs(q));
/** `after`, the item just before the page when it is known, lets the back end read the page from
 * that item's key instead of walking `offset` items. */
export const listPhotos = (
  q: BrowseQuery,
  offset: number,
  limit: number,
  after: { id: number; takenAt: number | null } | null = null,
) => callCommand('list_photos', { offset, limit, ...queryArgs(q), ...(after ? { after } : {}) });
export const photoPosition = (q: BrowseQuery, id: number) =>
  callCommand('photo_position', { id, ...queryArgs(q) });
export const setUserTagFilter = (filter: string | null) => callCommand('set_user_tag_filter', { filter });

// Picks and hidden marks.
export const pickIds = () => callCommand('pick_ids');
export const pickPhoto = (id: number, picked: boolean) => callCommand('pick_photo', { id, picked });
export const pickMany = (ids: number[]) => callCommand('pick_many', { ids });
export const pickAllMatching = (q: BrowseQuery) => callCommand('pick_all_matching', queryArgs(q));
export const clearPicks = () => callCommand('clear_picks');
export const setShowHidden = (on: boolean) => callCommand('set_show_hidden', { on });
export const hiddenAmong = (ids: number[]) => callCommand('hidden_among', { ids });
export const hidePhotos = (ids: number[]) => callCommand('hide_photos', { ids });
export const unhidePhotos = (ids: number[]) => callCommand('unhide_photos', { ids });
export const savePoster = (id: number, bytes: Uint8Array) =>
  callWithBody('save_poster', bytes, { 'x-video-id': String(id) });
export const saveVideoFrame = (videoId: number, frameMs: number, jpeg: Uint8Array) =>
  callWithBody('save_video_frame', jpeg, { 'x-video-id': String(videoId), 'x-frame-ms': String(Math.round(frameMs)) });
export const openViewerWindow = () => callCommand('open_viewer_window');

// Analysis, statuses and activity.
export const getAnalysisOptions = () => callCommand('get_analysis_options');
export const setAnalysisOptions = (o: AnalysisOptions) =>
  callCommand('set_analysis_options', { tags: o.tags, faces: o.faces });
export const analysisStatus = () => callCommand('analysis_status');
export const peopleStatus = () => callCommand('people_status');
export const duplicateStatus = () => callCommand('duplicate_status');
export const activitySnapshot = () => callCommand('activity_snapshot');

// Undo journal.
export const undoState = () => callCommand('undo_state');
export const undo = () => callCommand('undo');
export const redo = () => callCommand('redo');
