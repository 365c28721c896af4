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

export function viewUrl(item: Versioned): string {
  return `${MEDIA_BASE}/view/${item.id}?${version(item)}`;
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

export interface EditRecipe {
  turns: number;
  mirrored: boolean;
  crop: { x: number; y: number; w: number; h: number } | null;
  brightness: number;
  contrast: number;
  saturation: number;
  warmth: number;
  tint: number;
  mono: boolean;
}

const round4 = (n: number) => String(Math.round(n * 10000) / 10000);

/** The edit preview; without a recipe, the plain preview of the unedited photo. */
export function editUrl(item: Versioned, longest: number, recipe?: EditRecipe, withCrop = true): string {
  const keys: string[] = [];
  if (recipe) {
    keys.push(`t=${recipe.turns}`, `f=${recipe.mirrored ? 1 : 0}`);
    if (withCrop && recipe.crop) {
      const c = recipe.crop;
      keys.push(`cx=${round4(c.x)}`, `cy=${round4(c.y)}`, `cw=${round4(c.w)}`, `ch=${round4(c.h)}`);
    }
    keys.push(
      `b=${round4(recipe.brightness)}`,
      `c=${round4(recipe.contrast)}`,
      `s=${round4(recipe.saturation)}`,
      `w=${round4(recipe.warmth)}`,
      `g=${round4(recipe.tint)}`,
      `m=${recipe.mono ? 1 : 0}`,
    );
  }
  keys.push(`e=${longest}`);
  return `${MEDIA_BASE}/edit/${item.id}?${keys.join('&')}&${version(item)}`;
}

/** Drag data types used inside the page. */
export const DRAG_PHOTO = 'application/x-moxel-photo';
export const DRAG_PHOTOS = 'application/x-moxel-photos';
export const DRAG_SLIDE = 'application/x-moxel-slide';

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
