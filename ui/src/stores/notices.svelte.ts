// The notices behind the notices bar, and the main window's one message slot.
import type { NoticePayload } from '../api/wire.generated';

export type NoticeKind = NoticePayload['kind'];

export interface Notice {
  key: string;
  kind: NoticeKind;
  text: string;
  dismiss?: () => void;
}

export const INFO_LIFETIME_MS = 10_000;

/** The notices shown, oldest first: one per key, an info notice leaving by itself after a while. */
export class Notices {
  // Replaced whole by each change, so the bar redraws when the list it read is replaced.
  #list = $state.raw<Notice[]>([]);
  #timers = new Map<string, ReturnType<typeof setTimeout>>();
  // How many full-window layers (a viewer, the whole photo, a player) draw the notices over the
  // window now: while one does, the window's own bar is covered and stays unseen.
  #layers = $state(0);

  get list(): readonly Notice[] {
    return this.#list;
  }

  get covered(): boolean {
    return this.#layers > 0;
  }

  /** A layer over the window shows the notices itself until the returned release is called. */
  cover(): () => void {
    this.#layers++;
    let released = false;
    return () => {
      if (released) return;
      released = true;
      this.#layers--;
    };
  }

  /** Shows `notice` at the end, in place of one of the same key. */
  show(notice: Notice): void {
    this.clear(notice.key);
    this.#list = [...this.#list, notice];
    if (notice.kind === 'info') {
      this.#timers.set(
        notice.key,
        setTimeout(() => {
          this.#timers.delete(notice.key);
          this.clear(notice.key);
        }, INFO_LIFETIME_MS),
      );
    }
  }

  clear(key: string): void {
    const timer = this.#timers.get(key);
    if (timer !== undefined) {
      clearTimeout(timer);
      this.#timers.delete(key);
    }
    if (this.#list.some((n) => n.key === key)) this.#list = this.#list.filter((n) => n.key !== key);
  }

  /** The user's dismissal: the notice goes, and whoever showed it hears so. */
  dismiss(key: string): void {
    const notice = this.#list.find((n) => n.key === key);
    this.clear(key);
    notice?.dismiss?.();
  }
}

export const notices = new Notices();

/**
 * The main window's one message slot: a non-empty text shows as the problem notice
 * "app-message", and dismissing that notice empties the slot.
 */
export class AppMessage {
  text = $state('');

  constructor(private readonly notices: Notices) {}

  set(text: string): void {
    this.text = text;
    if (text === '') this.notices.clear('app-message');
    else this.notices.show({ key: 'app-message', kind: 'problem', text, dismiss: () => (this.text = '') });
  }

  clear(): void {
    this.set('');
  }
}
