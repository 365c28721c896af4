// The commands and records of the Browse left list, its filters and filter sets, the details pane,
// the map, the user's tags and the tools' working sets.
import { callCommand } from './call';
import type { PlaceName, Trip, TripRoute } from './places';
import type { Bounds, MediaKind } from './records';
import { queryArgs, type BrowseQuery, type QueryArgs } from './query';

// The trip and place records are the places commands' own.
export type { PlaceName, Trip, TripRoute, TripStop } from './places';

export interface ActiveFilters {
  tag: string | null;
  person: number | null;
  camera: string | null;
  utag: string | null;
  missing: string | null;
  share: string | null;
  find: boolean | null;
}

export const NO_ACTIVE_FILTERS: ActiveFilters = { tag: null, person: null, camera: null, utag: null, missing: null, share: null, find: null };

export interface FacetCounts {
  photos: number;
  videos: number;
  folders: Array<[number, number]>;
  tags: Array<[string, number]>;
  tag_groups: number[];
  tag_group_names: string[];
  people: Array<[number, number]>;
  trips: number[];
  recent: number;
  cameras: Array<[string, string, number]>;
  no_location: number;
}

export interface UserTagCount {
  name: string;
  count: number;
}
export interface TagUsage {
  name: string;
  on: number;
}
export interface TagCount {
  tag: string;
  count: number;
  category: string;
  category_photos: number;
}
export interface NamedPerson {
  id: number;
  name: string | null;
  count: number;
  face_id: number | null;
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
export type { ShareCounts } from './wire.generated';
export interface PhotoTag {
  tag: string;
  score: number;
}
export interface PhotoFace {
  id: number;
  person_id: number | null;
  person_name: string | null;
}
export interface CloudState {
  source: string;
  online_only: boolean;
  problem: string | null;
}
export interface GeoPoint {
  id: number;
  lat: number;
  lon: number;
}
/** [pictures, videos] among some ids. */
export type KindCounts = [number, number];

/** The stored form of a set's filters; absent values count as null. */
export interface LiveFilter {
  folder_id?: number | null;
  kind?: MediaKind | null;
  bounds?: Bounds | null;
  since?: number | null;
  until?: number | null;
  tag?: string | null;
  utag?: string | null;
  camera?: string | null;
  person?: number | null;
  recent_days?: number | null;
  label?: string | null;
  set_name?: string | null;
}
export interface FilterSet {
  id: number;
  name: string;
  filter: LiveFilter;
}
/** The Browse view a set is saved from (camelCase keys, as the back end reads them). */
export interface SavedView {
  folderId: number | null;
  kind: MediaKind | null;
  bounds: Bounds | null;
  since: number | null;
  until: number | null;
  label: string;
  recentDays: number | null;
}

// Back-end filters.
export const activeFilters = () => callCommand<ActiveFilters>('active_filters');
export const setTagFilter = (tag: string | null) => callCommand<void>('set_tag_filter', { tag });
export const setPersonFilter = (person: number | null) => callCommand<void>('set_person_filter', { person });
export const setCameraFilter = (camera: string | null) => callCommand<void>('set_camera_filter', { camera });
export const setUserTagFilter = (filter: string | null) => callCommand('set_user_tag_filter', { filter });
export const setMissingFilter = (kind: string | null) => callCommand<void>('set_missing_filter', { kind });
export const setShareFilter = (kind: string | null) => callCommand<void>('set_share_filter', { kind });
export const searchPhotos = (text: string) => callCommand<number>('search_photos', { text });

// The lists of the left pane.
/** The view the counts are made for: the query without its order, the filters, and the trip and recent windows. */
export type FacetArgs = Omit<QueryArgs, 'order' | 'search'> &
  Omit<ActiveFilters, 'find'> & {
    tripDates: boolean;
    tripWindows: Array<[number, number]>;
    recentSince: number;
  };
export const facetCounts = (args: FacetArgs) => callCommand<FacetCounts>('facet_counts', args);
export const userTags = () => callCommand<UserTagCount[]>('user_tags');
export const listTags = () => callCommand<TagCount[]>('list_tags');
export const listPeople = () => callCommand<NamedPerson[]>('list_people');
export const listFolderInfo = () => callCommand('list_folder_info');
export const folderStates = () => callCommand<FolderState[]>('folder_states');
export const locationCounts = () => callCommand<LocationCounts>('location_counts');
// The sync folder's commands are the sync tool's own.
export { copyToMaster, getMasterFolder, getSyncSubfolder, masterCopyStatus, shareCounts } from './exports';
export const listTrips = (homeLat: number, homeLon: number, radiusKm: number, minNights: number) =>
  callCommand<Trip[]>('list_trips', { homeLat, homeLon, radiusKm, minNights });
export const tripRoute = (args: { since: number; until: number; homeLat: number; homeLon: number; radiusKm: number; stopKm: number }) =>
  callCommand<TripRoute>('trip_route', args);
export const renameTrip = (since: number, until: number, name: string) => callCommand<void>('rename_trip', { since, until, name });

// Filter sets.
export const listFilterSets = () => callCommand<FilterSet[]>('list_filter_sets');
export const saveFilterSet = (name: string, view: SavedView) => callCommand<FilterSet>('save_filter_set', { name, view });
export const renameFilterSet = (id: number, name: string) => callCommand<FilterSet>('rename_filter_set', { id, name });
export const deleteFilterSet = (id: number) => callCommand<void>('delete_filter_set', { id });
export const listSlideshows = () => callCommand<Array<{ id: number; name: string }>>('list_slideshows');
export const createSlideshow = (name: string, setId: number) =>
  callCommand<{ id: number }>('create_slideshow', { name, kind: 'live', ids: [], setId });

// The selected item.
export const getPhoto = (id: number) => callCommand('get_photo', { id });
export const cloudState = (id: number) => callCommand<CloudState | null>('cloud_state', { id });
export const tagsFor = (photoId: number) => callCommand<PhotoTag[]>('tags_for', { photoId });
export const facesFor = (photoId: number) => callCommand<PhotoFace[]>('faces_for', { photoId });
export const photoShare = (id: number) => callCommand<number>('photo_share', { id });
export const makePrivate = (ids: number[]) => callCommand('make_private', { ids });
export const releasePrivate = (ids: number[]) => callCommand('release_private', { ids });
export const placeFor = (lat: number, lon: number, lang: string, background: boolean) =>
  callCommand<PlaceName | null>('place_for', { lat, lon, lang, background });
export const showInFolder = (id: number) => callCommand<void>('show_in_folder', { id });
export const listGeoPoints = (q: BrowseQuery) =>
  callCommand<GeoPoint[]>('list_geo_points', { folderId: q.folderId, kind: q.kind, since: q.since, until: q.until, search: q.search });

// The user's tags on items.
export const tagUsage = (ids: number[]) => callCommand<TagUsage[]>('tag_usage', { ids });
export const tagPhotos = (ids: number[], tag: string) => callCommand('tag_photos', { ids, tag });
export const untagPhotos = (ids: number[], tag: string) => callCommand('untag_photos', { ids, tag });

// Working sets of the tools.
export const listPickedIds = () => callCommand('list_picked_ids');
export const listFilteredIds = (q: BrowseQuery) => callCommand<number[]>('list_filtered_ids', queryArgs(q));
export const listTaggedIds = (tag: string) => callCommand('list_tagged_ids', { tag });
export const kindCounts = (ids: number[]) => callCommand('kind_counts', { ids });
export const photosAmong = (ids: number[], photosOnly: boolean, limit: number) =>
  callCommand('photos_among', { ids, photosOnly, limit });
