// The folder page's "Look for more": a second, wider folder search (the standard places again and
// the other drives), offered once per folder search while the Photos library is there.
import type { FolderSuggestion } from '../api/folders';
import { reporting } from '../stores/inFlight.svelte';
import { addMore, type SuggestionRow } from './firstRun';

/** What of the folder page the search changes. */
export interface FolderPage {
  rows: SuggestionRow[];
  searching: boolean;
  looking: string | null;
}

export class LookForMore {
  /** Look for more was used since the folder search started. */
  searchedMore = $state(false);

  constructor(
    private available: () => boolean,
    private suggestMore: (paths: string[]) => Promise<FolderSuggestion[]>,
    private report: (text: string) => void,
  ) {}

  /** Whether the page shows the button. */
  get offered(): boolean {
    return this.available() && !this.searchedMore;
  }

  /** A new folder search may look for more again. */
  reset(): void {
    this.searchedMore = false;
  }

  /** The button's press. The suggestion events of the folder search keep feeding the page. */
  async run(page: FolderPage): Promise<void> {
    this.searchedMore = true;
    page.searching = true;
    page.looking = null;
    const paths = page.rows.map((r) => r.path);
    const answered = await reporting(this.report, async () => {
      const more = await this.suggestMore(paths);
      page.rows = addMore(page.rows, more);
    });
    if (!answered) page.searching = false;
  }
}
