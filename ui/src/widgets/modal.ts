// The one mechanism behind every modal window of the page (the standard dialog, the first-run pages):
// while one is up, everything else on the page is inert, so neither the pointer nor the keyboard
// (Tab, Enter on a tab, a shortcut, a screen's own keys) reaches what lies behind; focus stays inside
// it and goes back where it was when it closes. Modals stack: only the newest is live, the ones below
// it are inert too.

interface OpenModal {
  node: HTMLElement;
  // Where focus was when the modal opened: it goes back there when the modal closes.
  returnTo: Element | null;
}

/**
 * The stacking layer of the modals: above every screen they make inert (the viewer covers the
 * window at 2000), so a modal opened over one is seen, and below the popups that open from a
 * modal (menus, colour pickers, at 3000). A dialog sits a step above, over the Processing dialog
 * and the first-run pages it may open from.
 */
export const MODAL_LAYER = 2400;
export const DIALOG_LAYER = MODAL_LAYER + 100;

const MARK = 'data-modal-inert';
const stack: OpenModal[] = [];
let watcher: MutationObserver | null = null;

/** Whether `node` belongs to the newest modal (the one that takes Escape). */
export function inTopModal(node: Node | null): boolean {
  const top = stack.at(-1);
  return top !== undefined && node !== null && top.node.contains(node);
}

/** Whether `node` is in the live layer: no modal is up, or it lies inside the newest one. */
export function inLiveLayer(node: Node | null | undefined): boolean {
  return stack.length === 0 || inTopModal(node ?? null);
}

type FirstHeard = 'keydown' | 'pointerdown' | 'mousedown' | 'mousemove' | 'wheel' | 'scroll';

/**
 * Hears `type` at the window before anything on the page does (the capture phase), as a popup that
 * closes on Escape or on a press outside it does, or a player that takes its keys wherever focus
 * is; but only while `owner` is in the live layer. Inertness stops the pointer and focus, never a
 * listener at the window, so this is the one door to it: a key or press meant for a modal reaches
 * no popup or player behind it, and one inside the modal still hears its own. Answers the call
 * that stops it.
 */
export function listenFirst<K extends FirstHeard>(
  owner: () => Node | null | undefined,
  type: K,
  handler: (event: WindowEventMap[K]) => void,
): () => void {
  const heard = (event: WindowEventMap[K]) => {
    if (inLiveLayer(owner())) handler(event);
  };
  window.addEventListener(type, heard, true);
  return () => window.removeEventListener(type, heard, true);
}

const TABBABLE = 'a[href], button, input, select, textarea, summary, [tabindex], [contenteditable="true"]';

function tabbables(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(TABBABLE)].filter(
    (el) => el.tabIndex >= 0 && !(el as HTMLButtonElement).disabled && !el.closest('[inert]') && el.getClientRects().length > 0,
  );
}

// Makes inert every element beside the path from the page's body down to the newest modal, and
// frees what an earlier call made inert and no longer needs to be.
function apply() {
  watcher?.disconnect();
  watcher = null;
  const keep = new Set<Element>();
  const top = stack.at(-1)?.node;
  if (top?.isConnected) {
    watcher = new MutationObserver(apply);
    for (let node: Element = top; node.parentElement && node !== document.body; node = node.parentElement) {
      const parent = node.parentElement;
      watcher.observe(parent, { childList: true });
      for (const sibling of parent.children) {
        if (sibling === node || sibling.tagName === 'SCRIPT' || sibling.tagName === 'STYLE') continue;
        keep.add(sibling);
        if (!sibling.hasAttribute('inert')) {
          sibling.setAttribute('inert', '');
          sibling.setAttribute(MARK, '');
        }
      }
    }
  }
  for (const marked of document.querySelectorAll(`[${MARK}]`)) {
    if (keep.has(marked)) continue;
    marked.removeAttribute('inert');
    marked.removeAttribute(MARK);
  }
  // Focus still held behind the newest modal moves inside it. Focus let go (on nothing) stays so: a
  // notice drawn beside the modal later must not put it on a control the user never chose, where a
  // key meant for nothing would press it; Tab from nowhere comes inside.
  const held = document.activeElement;
  if (top && held && held !== document.body && !top.contains(held)) focusInside(top);
}

function focusInside(top: HTMLElement) {
  (tabbables(top)[0] ?? top).focus();
}

// The screens behind a modal (the window's shortcuts, the viewer, the tools) hear their keys at the
// window, where a key arrives last. While a modal is up, every key stops at the document on its way
// there: the modal's own controls have had it by then, and a dialog takes its Escape at the document
// too, while no screen behind acts on a key meant for the modal, or on one pressed with focus nowhere.
function stopBeforeWindow(event: KeyboardEvent) {
  event.stopPropagation();
}

// Tab and Shift+Tab go round the newest modal's own controls, never out of it.
function keepTabInside(event: KeyboardEvent) {
  const top = stack.at(-1)?.node;
  if (event.key !== 'Tab' || !top) return;
  const list = tabbables(top);
  const at = list.indexOf(document.activeElement as HTMLElement);
  const wrap = event.shiftKey ? at <= 0 : at === -1 || at === list.length - 1;
  if (!wrap) return;
  event.preventDefault();
  (list.length === 0 ? top : event.shiftKey ? list[list.length - 1] : list[0]).focus();
}

/** The action that makes an element a modal for as long as it is on the page. */
export function modal(node: HTMLElement) {
  if (!node.hasAttribute('tabindex')) node.tabIndex = -1;
  stack.push({ node, returnTo: document.activeElement });
  if (stack.length === 1) {
    document.addEventListener('keydown', keepTabInside, true);
    document.addEventListener('keydown', stopBeforeWindow);
  }
  // After the modal's own first focus (its verb or cancel button), which runs once it is drawn; a
  // modal that took none starts with focus on its first control.
  queueMicrotask(() => {
    apply();
    if (stack.at(-1)?.node === node && !node.contains(document.activeElement)) focusInside(node);
  });
  return {
    destroy() {
      const at = stack.findIndex((m) => m.node === node);
      if (at < 0) return;
      const [closed] = stack.splice(at, 1);
      if (stack.length === 0) {
        document.removeEventListener('keydown', keepTabInside, true);
        document.removeEventListener('keydown', stopBeforeWindow);
      }
      const focusWasInside = !document.activeElement || document.activeElement === document.body || node.contains(document.activeElement);
      apply();
      const back = closed.returnTo;
      if (at !== stack.length || !focusWasInside) return;
      if (back instanceof HTMLElement && back.isConnected && !back.closest('[inert]')) back.focus();
      else {
        // A modal below takes focus back even when the control that opened this one is gone.
        const below = stack.at(-1)?.node;
        if (below && !below.contains(document.activeElement)) focusInside(below);
      }
    },
  };
}
