import type { PhotoRow } from '../api/records';

/**
 * What the main window's own viewer shows: a place in the listing, or a tool's picture on its own
 * over the tool. A reload of the listing asked for while it shows a place waits until it closes,
 * so the photos do not move under the one being looked at.
 */
export class ViewerSlot {
  index = $state<number | null>(null);
  solo = $state<PhotoRow | null>(null);
  #reloadWaiting = false;

  constructor(private readonly reload: () => void) {}

  get shown(): boolean {
    return this.index !== null || this.solo !== null;
  }

  showAt(index: number): void {
    this.index = index;
  }

  showAlone(item: PhotoRow): void {
    this.index = null;
    this.solo = item;
  }

  /** Out of the way (another tab, the pop-out taking over), with no reload of its own. */
  clear(): void {
    this.index = null;
    this.solo = null;
  }

  reloadWhenClosed(): void {
    if (this.index !== null) this.#reloadWaiting = true;
    else this.reload();
  }

  close(): void {
    this.clear();
    if (this.#reloadWaiting) {
      this.#reloadWaiting = false;
      this.reload();
    }
  }
}
