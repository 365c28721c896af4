// The commands and records of the Browse left list, its filters and filter sets, the details pane,
// the map, the user's tags and the tools' working sets.
//
// The Browse filter lives in two halves. Kind, folder, dates and the map box are the listing's own:
// they travel with every listing call as the `BrowseQuery` (api/query.ts), so the page can change
// them at no cost to anyone else. Tag, person, camera, user tag (picked), missing data, share state
// and found photos are held in the back end as session state (the `set_*_filter` commands below,
// read back with `active_filters`): each is a set of ids the back end works out (a person's faces,
// the photos a search found) and combines into one table of hits (index/filter_hits.cpp), far more
// than a call could carry. The listing sees them only as `search: true` (index/photo_filter.cpp),
// so the grid, the viewer, "Pick all" and the tools' working sets all meet the same combination.
import { callCommand, type ArgsOf } from './call';
import type { ActiveFilters, BrowseView } from './wire.generated';
import { queryArgs, type BrowseQuery } from './query';

export type {
  ActiveFilters,
  CloudState,
  FacetCounts,
  FolderState,
  GeoPoint,
  LocationCounts,
  PhotoTag,
  TagCount,
  TagUsage,
  UserTagCount,
} from './wire.generated';

// The trip and place records are the places commands' own.
export type { PlaceName, Trip, TripRoute, TripStop } from './places';
export type { FilterSet, LiveFilter, NamedPerson, PhotoFace } from './wire.generated';
export { placeFor } from './places';

export const NO_ACTIVE_FILTERS: ActiveFilters = { tag: null, person: null, camera: null, utag: null, missing: null, share: null, find: false, find_text: null };

export type { ShareCounts } from './wire.generated';

/** [pictures, videos] among some ids. */
export type KindCounts = [number, number];

/** The Browse view a set is saved from (camelCase keys, as the back end reads them). */
export type SavedView = BrowseView;

// Back-end filters.
export const activeFilters = () => callCommand('active_filters');
export const setTagFilter = (tag: string | null) => callCommand('set_tag_filter', { tag });
export const setPersonFilter = (person: number | null) => callCommand('set_person_filter', { person });
export const setCameraFilter = (camera: string | null) => callCommand('set_camera_filter', { camera });
export const setUserTagFilter = (filter: string | null) => callCommand('set_user_tag_filter', { filter });
export type MissingFilterKind = NonNullable<ArgsOf<'set_missing_filter'>['kind']>;
export type ShareFilterKind = NonNullable<ArgsOf<'set_share_filter'>['kind']>;
export const setMissingFilter = (kind: MissingFilterKind | null) => callCommand('set_missing_filter', { kind });
export const setShareFilter = (kind: ShareFilterKind | null) => callCommand('set_share_filter', { kind });
export const searchPhotos = (text: string) => callCommand('search_photos', { text });

// The lists of the left pane.
/** The view the counts are made for: the query without its order, the filters, and the trip and recent windows. */
export type FacetArgs = ArgsOf<'facet_counts'>;
export const facetCounts = (args: FacetArgs) => callCommand('facet_counts', args);
export const userTags = () => callCommand('user_tags');
export const listTags = () => callCommand('list_tags');
export const listPeople = () => callCommand('list_people');
export const listFolderInfo = () => callCommand('list_folder_info');
export const folderStates = () => callCommand('folder_states');
export const locationCounts = () => callCommand('location_counts');
// The sync folder's commands are the sync tool's own.
export { copyToMaster, getMasterFolder, getSyncSubfolder, masterCopyStatus, shareCounts } from './exports';
export const listTrips = (homeLat: number, homeLon: number, radiusKm: number, minNights: number) =>
  callCommand('list_trips', { homeLat, homeLon, radiusKm, minNights });
export const tripRoute = (args: { since: number; until: number; homeLat: number; homeLon: number; radiusKm: number; stopKm: number }) =>
  callCommand('trip_route', args);
export const renameTrip = (since: number, until: number, name: string) => callCommand('rename_trip', { since, until, name });

// Filter sets.
export const listFilterSets = () => callCommand('list_filter_sets');
export const saveFilterSet = (name: string, view: SavedView) => callCommand('save_filter_set', { name, view });
export const renameFilterSet = (id: number, name: string) => callCommand('rename_filter_set', { id, name });
export const deleteFilterSet = (id: number) => callCommand('delete_filter_set', { id });
export const listSlideshows = () => callCommand('list_slideshows');
export const createSlideshow = (name: string, setId: number) =>
  callCommand('create_slideshow', { name, kind: 'live', ids: [], setId });

// The selected item.
export const getPhoto = (id: number) => callCommand('get_photo', { id });
export const cloudState = (id: number) => callCommand('cloud_state', { id });
export const tagsFor = (photoId: number) => callCommand('tags_for', { photoId });
export const facesFor = (photoId: number) => callCommand('faces_for', { photoId });
export const photoShare = (id: number) => callCommand('photo_share', { id });
export const makePrivate = (ids: number[]) => callCommand('make_private', { ids });
export const releasePrivate = (ids: number[]) => callCommand('release_private', { ids });
export const showInFolder = (id: number) => callCommand('show_in_folder', { id });
export const listGeoPoints = (q: BrowseQuery) =>
  callCommand('list_geo_points', { folderId: q.folderId, kind: q.kind, since: q.since, until: q.until, search: q.search });

// The user's tags on items.
export const tagUsage = (ids: number[]) => callCommand('tag_usage', { ids });
export const tagPhotos = (ids: number[], tag: string) => callCommand('tag_photos', { ids, tag });
export const untagPhotos = (ids: number[], tag: string) => callCommand('untag_photos', { ids, tag });

// Working sets of the tools.
export const listPickedIds = () => callCommand('list_picked_ids');
export const listFilteredIds = (q: BrowseQuery) => callCommand('list_filtered_ids', queryArgs(q));
export const listTaggedIds = (tag: string) => callCommand('list_tagged_ids', { tag });
export const kindCounts = (ids: number[]) => callCommand('kind_counts', { ids });
export const photosAmong = (ids: number[], photosOnly: boolean, limit: number) =>
  callCommand('photos_among', { ids, photosOnly, limit });
