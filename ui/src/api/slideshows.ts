// The slideshow commands and records, and the screen saver's.
import { callCommand } from './call';
import type { Slideshow } from './wire.generated';

export type { Bounds, FilterSet, LiveFilter, SaverSlideshow, Slideshow } from './wire.generated';
export type { PlaceName } from './places';
export type { ScreenInfo } from './shell';
export { placeFor } from './places';
export { enterFullScreen, leaveFullScreen, listScreens } from './shell';

export type SlideshowKind = Slideshow['kind'];
export type SlideshowOrder = Slideshow['order'];
export type SlideshowTransition = Slideshow['transition'];
export type SlideshowFit = Slideshow['fit'];

export const listSlideshows = () => callCommand('list_slideshows');
export const createSlideshow = (name: string, kind: SlideshowKind, ids: number[], setId: number | null) =>
  callCommand('create_slideshow', { name, kind, ids, setId });
export const saveSlideshow = (show: Slideshow) => callCommand('save_slideshow', { show });
export const duplicateSlideshow = (id: number, name: string) => callCommand('duplicate_slideshow', { id, name });
export const deleteSlideshow = (id: number) => callCommand('delete_slideshow', { id });
export const touchSlideshow = (id: number) => callCommand('touch_slideshow', { id });
export const slideshowAdd = (id: number, ids: number[], at: number | null) => callCommand('slideshow_add', { id, ids, at });
export const slideshowReplace = (id: number, ids: number[]) => callCommand('slideshow_replace', { id, ids });
export const slideshowReorder = (id: number, ids: number[]) => callCommand('slideshow_reorder', { id, ids });
export const slideshowRemove = (id: number, ids: number[]) => callCommand('slideshow_remove', { id, ids });
export const slideshowPhotos = (id: number) => callCommand('slideshow_photos', { id });
export const listFilterSets = () => callCommand('list_filter_sets');
export const slideshowApply = () => callCommand('slideshow_apply');
export const slideshowDailyNow = () => callCommand('slideshow_daily_now');
export const photosAmong = (ids: number[], photosOnly: boolean, limit: number) =>
  callCommand('photos_among', { ids, photosOnly, limit });

export const saverSlideshow = () => callCommand('saver_slideshow');
export const saverHold = () => callCommand('saver_hold');
export const quitApp = () => callCommand('quit_app');
