// The slideshow commands and records, and the screen saver's.
import { callCommand } from './call';
import type { PlaceName } from './places';
import type { MediaKind, PhotoRow } from './records';

export type { PlaceName } from './places';

export type SlideshowKind = 'fixed' | 'live';
export type SlideshowOrder = 'shuffle' | 'oldest' | 'newest' | 'arranged';
export type SlideshowTransition = 'fade' | 'zoom' | 'cut';
export type SlideshowFit = 'fit' | 'fill';

export interface Bounds {
  south: number;
  west: number;
  north: number;
  east: number;
}

export interface LiveFilter {
  folder_id: number | null;
  kind: MediaKind | null;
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
  kind: SlideshowKind;
  filter: LiveFilter | null;
  cap: number;
  seconds: number;
  order: SlideshowOrder;
  transition: SlideshowTransition;
  fit: SlideshowFit;
  caption: boolean;
  screen_saver: boolean;
  daily_desktop: boolean;
  daily_lock: boolean;
  last_used: number;
  count: number;
}

export interface FilterSet {
  id: number;
  name: string;
  filter: LiveFilter;
}

export interface SaverSlideshow {
  show: Slideshow;
  photos: PhotoRow[];
}

export interface ScreenInfo {
  width: number;
  height: number;
  primary: boolean;
  current: boolean;
}


export const listSlideshows = () => callCommand<Slideshow[]>('list_slideshows');
export const createSlideshow = (name: string, kind: SlideshowKind, ids: number[], setId: number | null) =>
  callCommand<Slideshow>('create_slideshow', { name, kind, ids, setId });
export const saveSlideshow = (show: Slideshow) => callCommand<void>('save_slideshow', { show });
export const duplicateSlideshow = (id: number, name: string) => callCommand<Slideshow>('duplicate_slideshow', { id, name });
export const deleteSlideshow = (id: number) => callCommand<void>('delete_slideshow', { id });
export const touchSlideshow = (id: number) => callCommand<void>('touch_slideshow', { id });
export const slideshowAdd = (id: number, ids: number[], at: number | null) => callCommand<void>('slideshow_add', { id, ids, at });
export const slideshowReplace = (id: number, ids: number[]) => callCommand<void>('slideshow_replace', { id, ids });
export const slideshowReorder = (id: number, ids: number[]) => callCommand<void>('slideshow_reorder', { id, ids });
export const slideshowRemove = (id: number, ids: number[]) => callCommand<void>('slideshow_remove', { id, ids });
export const slideshowPhotos = (id: number) => callCommand<PhotoRow[]>('slideshow_photos', { id });
export const listFilterSets = () => callCommand<FilterSet[]>('list_filter_sets');
export const slideshowApply = () => callCommand<string[]>('slideshow_apply');
export const slideshowDailyNow = () => callCommand<string[]>('slideshow_daily_now');
export const photosAmong = (ids: number[], photosOnly: boolean, limit: number) =>
  callCommand('photos_among', { ids, photosOnly, limit });
export const listScreens = () => callCommand<ScreenInfo[]>('list_screens');
export const enterFullScreen = (screen: number | null) => callCommand<void>('enter_full_screen', { screen });
export const leaveFullScreen = () => callCommand<void>('leave_full_screen');
export const placeFor = (lat: number, lon: number, lang: string) =>
  callCommand<PlaceName | null>('place_for', { lat, lon, lang, background: false });

export const saverSlideshow = () => callCommand<SaverSlideshow | null>('saver_slideshow');
export const saverHold = () => callCommand('saver_hold');
export const quitApp = () => callCommand<void>('quit_app');
