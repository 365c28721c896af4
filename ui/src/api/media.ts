// Media URLs on the back end's own scheme, served same-origin under /moxel.
import type { PhotoRow } from './records';

export const MEDIA_BASE = '/moxel';

type Versioned = Pick<PhotoRow, 'id' | 'mtime' | 'size'>;

function version(item: Versioned): string {
  return `v=${item.mtime}-${item.size}`;
}

function retryKey(retries: number): string {
  return retries > 0 ? `&r=${retries}` : '';
}

export function gridUrl(item: Versioned, retries = 0): string {
  return `${MEDIA_BASE}/grid/${item.id}?${version(item)}${retryKey(retries)}`;
}

export function posterUrl(item: Versioned, retries = 0): string {
  return `${MEDIA_BASE}/poster/${item.id}?${version(item)}${retryKey(retries)}`;
}

/** The screen-sized picture; `keepAlpha` keeps a transparent picture's transparency, for a page that lays it over its own colour. */
export function viewUrl(item: Versioned, { keepAlpha = false } = {}): string {
  return `${MEDIA_BASE}/view/${item.id}?${version(item)}${keepAlpha ? '&alpha=1' : ''}`;
}

export function videoUrl(item: Versioned): string {
  return `${MEDIA_BASE}/video/${item.id}?${version(item)}`;
}

export function faceUrl(faceId: number, px?: number): string {
  return `${MEDIA_BASE}/face/${faceId}${px ? `?s=${px}` : ''}`;
}

export const TILE_TEMPLATE = `${MEDIA_BASE}/tile/{z}/{x}/{y}`;

export function mosaicTileTemplate(key: string, builtAt: number): string {
  return `${MEDIA_BASE}/mosaic/{z}/{x}/{y}?v=${encodeURIComponent(`${key}-${builtAt}`)}`;
}

/** The edit preview of a photo; the query (made from the photo's recipe) says what is drawn. */
export function editUrl(item: Versioned, query: string): string {
  return `${MEDIA_BASE}/edit/${item.id}?${query}&${version(item)}`;
}

/** The status a picture route answers for a file no decoder can read (a damaged file). */
const UNREADABLE_STATUS = 415;

/**
 * Whether a picture that failed to load is of a file that cannot be read, as its route says when
 * asked again; a failure of another kind (a busy moment, a lost connection) is not.
 */
export async function pictureUnreadable(url: string): Promise<boolean> {
  try {
    return (await fetch(url, { credentials: 'same-origin' })).status === UNREADABLE_STATUS;
  } catch {
    return false;
  }
}

/** Drag data types used inside the page. */
export const DRAG_PHOTO = 'application/x-moxel-photo';
export const DRAG_PHOTOS = 'application/x-moxel-photos';
export const DRAG_SLIDE = 'application/x-moxel-slide';

/** Puts photo ids on a drag, in the form readDraggedIds takes back. */
export function writeDraggedIds(data: DataTransfer | null | undefined, ids: readonly number[]): void {
  data?.setData(DRAG_PHOTOS, JSON.stringify(ids));
}

export function readDraggedIds(value: string): number[] | null {
  try {
    const parsed: unknown = JSON.parse(value);
    if (!Array.isArray(parsed)) return null;
    return parsed.filter((v): v is number => typeof v === 'number');
  } catch {
    return null;
  }
}

/** The browser's preferred languages, as the commands that word texts want them. */
export function languageList(nav: { languages?: readonly string[]; language?: string } = navigator): string {
  if (nav.languages && nav.languages.length > 0) return nav.languages.join(',');
  return nav.language || 'en';
}
