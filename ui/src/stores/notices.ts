// The notice store behind the notices bar.
import { writable, type Readable } from 'svelte/store';

export type NoticeKind = 'info' | 'problem';

export interface Notice {
  key: string;
  kind: NoticeKind;
  text: string;
  dismiss?: () => void;
}

export const INFO_LIFETIME_MS = 10_000;

export interface NoticeStore extends Readable<Notice[]> {
  show(notice: Notice): void;
  clear(key: string): void;
  dismiss(key: string): void;
}

export function createNoticeStore(): NoticeStore {
  let list: Notice[] = [];
  const timers = new Map<string, ReturnType<typeof setTimeout>>();
  const { subscribe, set } = writable<Notice[]>(list);

  function clear(key: string): void {
    const timer = timers.get(key);
    if (timer !== undefined) {
      clearTimeout(timer);
      timers.delete(key);
    }
    if (list.some((n) => n.key === key)) {
      list = list.filter((n) => n.key !== key);
      set(list);
    }
  }

  return {
    subscribe,
    show(notice) {
      clear(notice.key);
      list = [...list, notice];
      set(list);
      if (notice.kind === 'info') {
        timers.set(
          notice.key,
          setTimeout(() => {
            timers.delete(notice.key);
            clear(notice.key);
          }, INFO_LIFETIME_MS),
        );
      }
    },
    clear,
    dismiss(key) {
      const notice = list.find((n) => n.key === key);
      clear(key);
      notice?.dismiss?.();
    },
  };
}

export const notices = createNoticeStore();

/**
 * The main window's one message slot: a non-empty text shows as the problem notice
 * "app-message", and dismissing that notice empties the slot.
 */
export function createAppMessage(store: NoticeStore) {
  const { subscribe, set: setText } = writable('');
  function set(text: string): void {
    setText(text);
    if (text === '') store.clear('app-message');
    else store.show({ key: 'app-message', kind: 'problem', text, dismiss: () => setText('') });
  }
  return { subscribe, set, clear: () => set('') };
}
