// The pure rules of the first run and of adding folders: path comparison, which suggestion rows
// are listed, their count texts, merging found folders and choosing one by hand.
import type { FolderSuggestion, LibraryFolderRelation, LoadProgress, SuggestionCount } from '../api/folders';

export type FirstRunState =
  | 'off'
  | 'intro0'
  | 'intro1'
  | 'intro2'
  | 'welcome'
  | 'options'
  | 'scanning'
  | 'analysing'
  | 'background'
  | 'allset';

export interface SuggestionRow extends FolderSuggestion {
  count: { n: number; capped: boolean } | null;
}

// The pages shown before the first folders are added; folders that arrive some other way (a tool,
// another window) end them when their scan is heard of.
const WELCOME_PAGES: readonly FirstRunState[] = ['intro0', 'intro1', 'intro2', 'welcome', 'options'];

/**
 * How the flow was left: let go with nothing done (Cancel, Skip for now), closed by a button that
 * names no place (Close, Not now, Add another folder…), by an Add that found nothing or a first
 * run whose scan could not start, or by a button that names the tab it goes to (Start browsing,
 * Open People).
 */
export type FlowExit = 'letGo' | 'closed' | 'browse' | 'faces';

/**
 * What the window does once the flow is left: the tab it brings forward, or null to keep the
 * screen under the flow as it was (a viewer open on its photo included), and whether the library
 * is read again for the folders the flow may have added.
 */
export interface FlowEnd {
  tab: 'browse' | 'faces' | null;
  reread: boolean;
}

/**
 * The adding form opens over a screen the user was on, and a button that only closes it goes back
 * there; the first run opens over an empty window, which its close fills with Browse.
 */
export function flowEnd(exit: FlowExit, overScreen: boolean): FlowEnd {
  if (exit === 'letGo') return { tab: null, reread: false };
  if (exit === 'closed') return { tab: overScreen ? null : 'browse', reread: true };
  return { tab: exit, reread: true };
}

/** The first run's page once a scan's progress or end is heard of. */
export function afterScanNews(page: FirstRunState, adding: boolean): FirstRunState {
  return WELCOME_PAGES.includes(page) && !adding ? 'off' : page;
}

/**
 * The form two folder paths are compared in: trailing "/" go. A local path keeps its case and its
 * "\" (Linux names differ by case, and "\" is a character of a name); a OneDrive path is
 * lower-cased, since OneDrive itself ignores case. The page cannot see the disk, where a link or a
 * bind mount makes two spellings one folder: what a path is to the library folders there is asked
 * of the back end (`LibraryFolderRelation`), and these text rules only add to its answer.
 */
export function normalPath(path: string): string {
  const trimmed = path.replace(/\/+$/, '');
  return trimmed.startsWith('cloud://') ? trimmed.toLowerCase() : trimmed;
}

export function samePath(a: string, b: string): boolean {
  return normalPath(a) === normalPath(b);
}

/** Whether `path` lies inside `outer` (not equal to it). */
export function inside(path: string, outer: string): boolean {
  return normalPath(path).startsWith(normalPath(outer) + '/');
}

const related = (a: string, b: string) => samePath(a, b) || inside(a, b) || inside(b, a);

export function rowsOf(suggestions: FolderSuggestion[], adding: boolean): SuggestionRow[] {
  return suggestions.map((s) => ({ ...s, ticked: adding ? false : s.ticked, count: null }));
}

/** A found folder joins unless a row has its path, or one of the two lies inside the other. */
export function addFound(rows: SuggestionRow[], found: FolderSuggestion): SuggestionRow[] {
  if (rows.some((r) => related(r.path, found.path))) return rows;
  return [...rows, { ...found, count: null }];
}

/** The rows of a wider search whose path is not a row's path yet join at the end. */
export function addMore(rows: SuggestionRow[], more: FolderSuggestion[]): SuggestionRow[] {
  const fresh = more.filter((m) => !rows.some((r) => r.path === m.path));
  return [...rows, ...fresh.map((m) => ({ ...m, count: null }))];
}

export function setCount(rows: SuggestionRow[], count: SuggestionCount): SuggestionRow[] {
  return rows.map((r) => (r.path === count.path ? { ...r, count: { n: count.n, capped: count.capped } } : r));
}

/** What the back end found of each path it was asked about; a path not asked yet has no entry. */
export type Relations = Record<string, LibraryFolderRelation>;

/** Whether the back end found the path to be, lie in or hold a library folder. */
function relatedOnDisk(relation: LibraryFolderRelation | undefined): boolean {
  return relation !== undefined && (relation.same !== null || relation.inside !== null || relation.holds !== null);
}

/** The rows shown: not included in another, not counted empty, and when adding not related to a library folder. */
export function listedRows(rows: SuggestionRow[], adding: boolean, libraryPaths: string[], relations: Relations = {}): SuggestionRow[] {
  return rows.filter((r) => {
    if (r.included_in !== null) return false;
    if (r.count && r.count.n === 0 && !r.count.capped) return false;
    if (adding && (libraryPaths.some((p) => related(r.path, p)) || relatedOnDisk(relations[r.path]))) return false;
    return true;
  });
}

/** The local paths of the rows whose relation to the library folders is still to be asked. */
export function pathsToAsk(rows: SuggestionRow[], asked: ReadonlySet<string>): string[] {
  return rows.map((r) => r.path).filter((p) => !p.startsWith('cloud://') && !asked.has(p));
}

const grouped = (n: number) => n.toLocaleString('en-US');

export function countText(row: SuggestionRow): string {
  if (row.path.startsWith('cloud://')) return '';
  if (row.note) return row.note;
  if (!row.count) return row.kind === 'further' ? '' : 'counting…';
  if (row.count.capped) return `${grouped(row.count.n)}+ items`;
  if (row.count.n === 0) return 'no photos or videos';
  return `about ${grouped(row.count.n)} ${row.count.n === 1 ? 'item' : 'items'}`;
}

/** The last part of a path, as the folder's short name. */
export function shortName(path: string): string {
  const parts = path.replace(/\/+$/, '').split('/');
  return parts[parts.length - 1] || path;
}

/** Why a typed folder path cannot be taken, or null when it can (the scan itself tells a missing folder). */
export function typedPathProblem(path: string): string | null {
  if (!path.startsWith('/')) return `Type the whole path of the folder, starting with "/" (for example /home/you/Pictures).`;
  return null;
}

export type HandChoice = { rows: SuggestionRow[]; note: string | null };

/**
 * A folder chosen by hand: refused with a note when the library has it, by its text or by what the
 * back end found on disk (`relation`, none when it could not be asked), else it replaces related rows.
 */
export function chooseByHand(
  rows: SuggestionRow[],
  path: string,
  libraryPaths: string[],
  relation: LibraryFolderRelation | null = null,
): HandChoice {
  const equal = relation?.same ?? libraryPaths.find((p) => samePath(p, path));
  if (equal !== undefined && equal !== null) return { rows, note: `${path} is already in your library.` };
  const outer = relation?.inside ?? libraryPaths.find((p) => inside(path, p));
  if (outer !== undefined && outer !== null) return { rows, note: `${path} is already in your library, inside ${outer}.` };
  const kept = rows.filter((r) => !related(r.path, path));
  const added: SuggestionRow = {
    path,
    name: shortName(path),
    kind: 'known',
    ticked: true,
    note: 'chosen by you',
    included_in: null,
    count: null,
  };
  return { rows: [...kept, added], note: null };
}

export interface FinishTest {
  tags: boolean;
  faces: boolean;
  pillIdle: boolean;
}

/** Whether the first run's analysis counts as finished for this progress. */
export function analysisFinished(p: LoadProgress | null, t: FinishTest): boolean {
  if (!p || p.pending !== 0 || p.pending_videos !== 0 || !t.pillIdle) return false;
  const total = p.shown + p.pending + p.pending_videos;
  if (t.tags && total > 0 && p.tagged < total) return false;
  if (t.faces && total > 0 && p.scanned < total) return false;
  const stills = p.photos + p.pending;
  return stills === 0 || p.hashed >= stills;
}

const plural = (n: number, one: string, many: string) => `${grouped(n)} ${n === 1 ? one : many}`;

export function summaryTitle(photos: number, videos: number): string {
  const total = photos + videos;
  return total === 0 ? 'Nothing was found' : `All set — ${plural(total, 'item', 'items')} found`;
}

export function summaryDetail(photos: number, videos: number, folders: number, seconds: number): string {
  if (photos + videos === 0) return 'Moxel did not find any photos or videos in the folders you chose.';
  const time = seconds < 60 ? plural(Math.round(seconds), 'second', 'seconds') : plural(Math.round(seconds / 60), 'minute', 'minutes');
  return `${plural(photos, 'photo', 'photos')} and ${plural(videos, 'video', 'videos')}, in ${plural(folders, 'folder', 'folders')}. That took ${time}.`;
}
