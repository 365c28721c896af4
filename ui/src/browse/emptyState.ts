// The one line shown in place of an empty grid, after the filters in force.
import type { MediaKind } from '../api/records';

export interface EmptyFilters {
  importSource: boolean;
  share: 'new' | 'private' | null;
  missingLocation: boolean;
  userTag: string | null;
  autoTag: boolean;
  person: boolean;
  /** The camera filter's value: "vendor:" and a maker, or a model; null when off. */
  camera: string | null;
  /** The words of the found photos (typed in the search box or given by Ask Moxel); null when off. */
  found: string | null;
  period: boolean;
  trip: boolean;
  /** The recent filter's label in lower case, such as "last 30 days". */
  recent: string | null;
  kind: MediaKind | null;
  mapArea: boolean;
  mapShown: boolean;
}

export const NO_FILTERS: EmptyFilters = {
  importSource: false,
  share: null,
  missingLocation: false,
  userTag: null,
  autoTag: false,
  person: false,
  camera: null,
  found: null,
  period: false,
  trip: false,
  recent: null,
  kind: null,
  mapArea: false,
  mapShown: false,
};

export function emptyLine(f: EmptyFilters): string {
  if (f.mapShown && f.mapArea) return 'No photos or videos in this part of the map.';
  if (f.importSource) return 'Nothing new here: everything from this source was imported before.';
  if (f.share === 'new') return 'Nothing here is waiting to be synced.';
  if (f.share === 'private') return 'Nothing here is private.';
  if (f.missingLocation) return 'No photos or videos here are missing a location.';
  if (f.userTag === 'picked') return 'Nothing is picked.';
  if (f.autoTag || f.userTag !== null) return 'No photos with this tag here.';
  if (f.person) return 'No photos of this person here.';
  if (f.camera !== null)
    return f.camera.startsWith('vendor:') ? 'No photos or videos from these cameras here.' : 'No photos or videos from this camera here.';
  if (f.found !== null) return f.found.trim() ? `Nothing here matches “${f.found.trim()}”.` : 'None of the photos found are here.';
  if (f.period) return 'No photos or videos from this period here.';
  if (f.trip) return 'No photos or videos from this trip here.';
  if (f.recent) return `No photos or videos in the ${f.recent}.`;
  const kinds = f.kind === 'photo' ? 'photos' : f.kind === 'video' ? 'videos' : 'photos or videos';
  return `No ${kinds} here yet.`;
}

/** Under an empty grid after a typed search: what the search looks at, and the user's tag of those words. */
export function searchHint(words: string | null | undefined, userTags: ReadonlyArray<{ name: string }>): { text: string; tag: string | null } | null {
  const typed = words?.trim();
  if (!typed) return null;
  const tag = userTags.find((t) => t.name.toLocaleLowerCase() === typed.toLocaleLowerCase())?.name ?? null;
  return { text: 'The search looks at what the pictures show, not at tags, names or places.', tag };
}

/** The Pick all link: whether it can run and its title. */
export function pickAllTitle(total: number, picked: number, pickedFilter: boolean, group: (n: number) => string): { enabled: boolean; title: string } {
  if (pickedFilter) return { enabled: false, title: 'The photos shown are already the picked ones' };
  if (total === 0) return { enabled: false, title: 'No photos are shown' };
  const base = total === 1 ? 'Pick the 1 photo shown' : `Pick all ${group(total)} photos shown`;
  return { enabled: true, title: picked > 0 ? `${base}, adding them to the ${group(picked)} picked now` : base };
}
