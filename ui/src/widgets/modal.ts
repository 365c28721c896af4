// The one mechanism behind every modal window of the page (the standard dialog, the first-run pages,
// the popup menus) and every layer that covers the window (the viewer, the whole photo, the
// slideshow player): while one is up, everything else on the page is inert, so neither the pointer
// nor the keyboard (Tab, Enter on a tab, a shortcut, a screen's own keys) reaches what lies behind;
// focus stays inside it and goes back where it was when it closes. Modals stack: only the newest is
// live, the ones below it are inert too. A window opens on its first field to type into. Beside
// the modals, focus never falls to the page's body because its control left the page: it goes to
// what took the control's place.

export interface ModalOptions {
  /**
   * A layer over the whole window rather than a dialog: it starts with focus on itself, so a Space
   * or Enter pressed at once presses no control the user never chose, and the keys it leaves go on
   * to the window, whose shortcuts (the menu bar's) stay usable over it as the native menu bar does.
   */
  layer?: boolean;
  /** Where focus goes when the modal closes and nothing had focus when it opened (a page of its own start). */
  next?: () => Element | null | undefined;
}

interface OpenModal {
  node: HTMLElement;
  layer: boolean;
  // Where focus was when the modal opened: it goes back there when the modal closes.
  returnTo: Element | null;
  next?: () => Element | null | undefined;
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

/**
 * Whether a modal holds the window (a dialog, a first-run page, a popup menu; not a layer such as
 * the viewer): the window's native menu bar, which no inert mark reaches, runs nothing then, as the
 * page's own menu bar behind the modal takes no press.
 */
export function modalHoldsWindow(): boolean {
  const top = stack.at(-1);
  return top !== undefined && !top.layer;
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

// Focus left on nothing strands the keyboard: said as an error, which fails a browser test.
function strandedFocus(owner: string) {
  console.error(`${owner} closed with nowhere to give focus back to.`);
}

/** A modal's name for a message: its dialog's label, else its class. */
function nameOf(node: HTMLElement): string {
  const dialog = node.matches('[role="dialog"]') ? node : node.querySelector('[role="dialog"]');
  return `The window "${dialog?.getAttribute('aria-label') ?? node.className}"`;
}

function focusInside(top: HTMLElement) {
  (firstField(top) ?? tabbables(top)[0] ?? top).focus();
}

// The fields a key typed goes into as text: a window that holds one opens on it, else a Space or a
// letter meant for the name would press whatever button held focus instead.
const TYPED = 'input:not([type]), input[type="text"], input[type="search"], input[type="email"], input[type="url"], input[type="tel"], input[type="password"], input[type="number"], textarea, [contenteditable="true"]';
const FIELD = 'input, select, textarea, [contenteditable="true"]';

/** The first field of `root` one types into, else its first field of any kind. */
function firstField(root: HTMLElement): HTMLElement | undefined {
  const list = tabbables(root);
  return list.find((el) => el.matches(TYPED)) ?? list.find((el) => el.matches(FIELD));
}

// A window opens on its first field to type into, its text selected so that typing replaces it,
// unless its own first focus is on a field already.
function startOnField(top: HTMLElement) {
  const held = document.activeElement;
  if (held instanceof HTMLElement && top.contains(held) && held.matches(FIELD)) return;
  const field = tabbables(top).find((el) => el.matches(TYPED));
  if (!field) return;
  field.focus();
  if (field instanceof HTMLInputElement || field instanceof HTMLTextAreaElement) {
    try {
      field.select();
    } catch {
      /* a number field has no selection */
    }
  }
}

// The screens behind a modal (the window's shortcuts, the viewer, the tools) hear their keys at the
// window, where a key arrives last. While a modal is up, every key stops at the document on its way
// there: the modal's own controls have had it by then, and a dialog takes its Escape at the document
// too, while no screen behind acts on a key meant for the modal, or on one pressed with focus nowhere.
function stopBeforeWindow(event: KeyboardEvent) {
  if (!stack.at(-1)?.layer) event.stopPropagation();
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

let waitingFor: (() => void) | null = null;

// The control that had focus last, kept when focus falls to nothing because the control was disabled
// under it (a button that starts work and waits for it): the window that work opens gives focus
// back there. A press of the pointer forgets it, as focus then goes where the press lands.
let lastHeld: Element | null = null;
// The control that has focus now, kept when it leaves the page under it (see keepFocusOnThePage).
let heldControl: Element | null = null;
// One listener keeps both: they differ only in what makes each forget.
if (typeof document !== 'undefined') {
  document.addEventListener(
    'focusin',
    (event) => {
      const target = event.target instanceof Element ? event.target : null;
      lastHeld = target;
      heldControl = target;
    },
    true,
  );
  window.addEventListener('pointerdown', () => (lastHeld = null), true);
}

/**
 * Gives focus back to `back` once it can take it. A control that opened a window is often
 * disabled while the window is up, and again for a moment after it closes (the work it waits on
 * winding up), which drops focus to nothing: focus goes back, or comes back, once it is enabled,
 * until the user acts (a press, a key) or focus is put somewhere else. Where `back` goes from the
 * page meanwhile, focus goes to `next`; without one, the window named `owner` has stranded it.
 * Answers whether focus is there now.
 */
export function giveFocusBack(back: Element | null, next?: () => Element | null | undefined, owner?: string): boolean {
  waitingFor?.();
  waitingFor = null;
  if (!(back instanceof HTMLElement) || !back.isConnected) return next ? toNext(next) : false;
  const takes = () => !(back as HTMLButtonElement).disabled && !back.closest('[inert]') && back.getClientRects().length > 0;
  const lost = () => !document.activeElement || document.activeElement === document.body;
  if (takes()) back.focus();
  const watch = new MutationObserver(() => {
    const held = document.activeElement;
    if (held && held !== document.body && held !== back) stop();
    else if (!back.isConnected) {
      // The opener went once the window had closed (the button of an empty list that now has an
      // entry): focus goes to what took its place.
      stop();
      if (next && lost()) toNext(next);
      else if (owner && lost()) strandedFocus(owner);
    } else if (lost() && takes()) back.focus();
  });
  const stop = () => {
    watch.disconnect();
    window.removeEventListener('pointerdown', stop, true);
    window.removeEventListener('keydown', stop, true);
    if (waitingFor === stop) waitingFor = null;
  };
  window.addEventListener('pointerdown', stop, true);
  window.addEventListener('keydown', stop, true);
  // The opener's own state and the inert marks of the page around it.
  watch.observe(document.body, { attributes: true, attributeFilter: ['disabled', 'inert', 'style', 'class', 'hidden'], subtree: true, childList: true });
  waitingFor = stop;
  return document.activeElement === back;
}

// Focus goes to what a window made. It may be drawn a moment after the window closed (a list read
// again with the new entry in it): focus goes there once it is on the page.
function toNext(next: () => Element | null | undefined): boolean {
  const made = next();
  if (made) return giveFocusBack(made);
  focusOnceShown(() => {
    const found = next();
    return found instanceof HTMLElement && !(found as HTMLButtonElement).disabled ? found : null;
  });
  return false;
}

/**
 * Puts focus, once it is on nothing (the menu that held it gone), on what `find` answers once that
 * is on the page and can take it (a tool a menu opened, drawn a moment later), until the user acts.
 */
export function focusOnceShown(find: () => HTMLElement | null | undefined): void {
  const lost = () => !document.activeElement || document.activeElement === document.body;
  const attempt = () => {
    if (!lost()) return;
    const target = find();
    if (target && !target.closest('[inert]') && target.getClientRects().length > 0) {
      target.focus();
      stop();
    }
  };
  const watch = new MutationObserver(attempt);
  let stopped = false;
  const stop = () => {
    if (stopped) return;
    stopped = true;
    placing--;
    watch.disconnect();
    window.removeEventListener('pointerdown', stop, true);
    window.removeEventListener('keydown', stop, true);
  };
  placing++;
  window.addEventListener('pointerdown', stop, true);
  window.addEventListener('keydown', stop, true);
  watch.observe(document.body, { attributes: true, attributeFilter: ['disabled', 'inert', 'style', 'class', 'hidden', 'aria-current'], subtree: true, childList: true });
  attempt();
}

// How many waits of focusOnceShown are on: while one is, it says where focus goes.
let placing = 0;

// Every element made a modal: the modal itself says where focus goes when one leaves the page.
const modalNodes = new WeakSet<Node>();

/**
 * Where focus goes when the control that held it leaves the page (a chip taken off, a popup
 * closed, a field that turns back into its button, a card that goes): to what took its place in
 * the nearest part of the page still there, else the next control there, else the item before,
 * else that part itself when it can take focus, and so on outwards. A list redrawn by a keyed
 * `#each`, or a `#if` that swaps one control for another, keeps focus without a line of its own.
 */
function replacementFor(removed: Element, records: MutationRecord[]): HTMLElement | null {
  let inner: Node = removed;
  // The removal of the outermost part that went: its parent is on the page.
  const outermost = () => {
    for (const r of records) for (const gone of r.removedNodes) if (gone === inner || gone.contains(inner)) return r;
    return null;
  };
  let record = outermost();
  while (record && !record.target.isConnected) {
    inner = record.target;
    record = outermost();
  }
  if (!record) return null;
  let part = record.target as Element;
  let before: Node | null = record.previousSibling?.parentNode === part ? record.previousSibling : null;
  for (; part && part !== document.body && part.isConnected; before = part, part = part.parentElement as Element) {
    if (!(part instanceof HTMLElement) || !inLiveLayer(part)) continue;
    const list = tabbables(part);
    const after = list.find((el) => before === null || (!before.contains(el) && (before.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0));
    if (after) return after;
    for (let item = before; item; item = item.previousSibling) {
      if (!(item instanceof HTMLElement)) continue;
      const first = list.includes(item) ? item : tabbables(item)[0];
      if (first) return first;
    }
    if (list.length > 0) return list[list.length - 1];
    if (part.hasAttribute('tabindex') && part.getClientRects().length > 0) return part;
  }
  return null;
}

function keepFocusOnThePage() {
  // Focus let go on purpose (a press on nothing, a blur) stays let go.
  document.addEventListener(
    'focusout',
    (event) => {
      const left = event.target;
      if (event.relatedTarget !== null || !(left instanceof Element)) return;
      queueMicrotask(() => {
        if (left.isConnected && heldControl === left) heldControl = null;
      });
    },
    true,
  );
  new MutationObserver((records) => {
    const removed = heldControl;
    if (!removed || removed.isConnected) return;
    heldControl = null;
    // A modal that closes gives focus back itself.
    for (let node: Node | null = removed; node; node = node.parentNode) if (modalNodes.has(node) && !node.isConnected) return;
    // Once the code that took the control away has had its turn, which may say where focus goes.
    setTimeout(() => {
      const held = document.activeElement;
      if ((held && held !== document.body) || waitingFor !== null || placing > 0) return;
      replacementFor(removed, records)?.focus({ preventScroll: true });
    });
  }).observe(document.body, { childList: true, subtree: true });
}
if (typeof document !== 'undefined' && document.body) keepFocusOnThePage();

/**
 * Runs `work`, which opens a window of the system over the page (the print dialog, a folder or
 * file chooser). The control that opened it is often disabled meanwhile, which drops focus to
 * nothing; when the window has closed, focus goes back to that control as it does from a modal,
 * unless the user has put it somewhere else.
 */
export async function besideSystemWindow<T>(work: () => Promise<T>): Promise<T> {
  const held = document.activeElement;
  const opener = held && held !== document.body ? held : lastHeld?.isConnected ? lastHeld : null;
  try {
    return await work();
  } finally {
    const now = document.activeElement;
    if (!now || now === document.body) giveFocusBack(opener);
  }
}

/** The action that makes an element a modal (or, with `layer`, a layer) for as long as it is on the page. */
export function modal(node: HTMLElement, options: ModalOptions = {}) {
  if (!node.hasAttribute('tabindex')) node.tabIndex = -1;
  modalNodes.add(node);
  waitingFor?.();
  waitingFor = null;
  const layer = options.layer === true;
  const held = document.activeElement;
  const returnTo = held && held !== document.body ? held : lastHeld?.isConnected ? lastHeld : null;
  stack.push({ node, layer, returnTo, next: options.next });
  if (layer && !node.contains(document.activeElement)) node.focus({ preventScroll: true });
  if (stack.length === 1) {
    document.addEventListener('keydown', keepTabInside, true);
    document.addEventListener('keydown', stopBeforeWindow);
  }
  // After the modal's own first focus (its verb or cancel button), which runs once it is drawn; a
  // modal that took none starts with focus on its first control.
  queueMicrotask(() => {
    apply();
    if (stack.at(-1)?.node !== node) return;
    if (!layer) startOnField(node);
    if (!node.contains(document.activeElement)) focusInside(node);
  });
  return {
    destroy() {
      const at = stack.findIndex((m) => m.node === node);
      if (at < 0) return;
      const [closed] = stack.splice(at, 1);
      // A modal opened from this one (a dialog from a menu's entry) gives focus back where this one would.
      for (const above of stack.slice(at)) if (above.returnTo && node.contains(above.returnTo)) {
          above.returnTo = closed.returnTo;
          above.next ??= closed.next;
        }
      if (stack.length === 0) {
        document.removeEventListener('keydown', keepTabInside, true);
        document.removeEventListener('keydown', stopBeforeWindow);
      }
      const focusWasInside = !document.activeElement || document.activeElement === document.body || node.contains(document.activeElement);
      apply();
      const back = closed.returnTo?.isConnected ? closed.returnTo : (closed.next?.() ?? null);
      if (at !== stack.length || !focusWasInside) return;
      // A modal below takes focus back even when the control that opened this one is gone.
      const below = stack.at(-1)?.node;
      if (back instanceof HTMLElement && back.isConnected && (!below || below.contains(back))) giveFocusBack(back, closed.next, nameOf(node));
      else if (!below && closed.next && closed.returnTo !== null) toNext(closed.next);
      else if (below && !below.contains(document.activeElement)) focusInside(below);
      // Focus left on nothing strands the keyboard: a window whose opener goes with it names where
      // focus goes instead (what it made), so every way of closing one gives focus somewhere. One
      // opened with focus nowhere (at the start, by a timer) leaves it there.
      else if (!below && !node.isConnected && closed.returnTo !== null) strandedFocus(nameOf(node));
    },
  };
}

/**
 * A layer for as long as `on` holds (a player over the whole window only while it plays full, a
 * viewer over the window but not as the whole page of its own window), with `next` as a modal's.
 * Let go while it stays on the page, focus stays in it rather than going back behind it.
 */
export function layerWhile(node: HTMLElement, param: boolean | { on: boolean; next?: ModalOptions['next'] }) {
  const read = (p: typeof param) => (typeof p === 'boolean' ? { on: p, next: undefined } : p);
  let options = read(param);
  let layer = options.on ? modal(node, { layer: true, next: () => options.next?.() }) : null;
  return {
    update(value: typeof param) {
      options = read(value);
      if (options.on && !layer) layer = modal(node, { layer: true, next: () => options.next?.() });
      else if (!options.on && layer) {
        layer.destroy();
        layer = null;
        node.focus({ preventScroll: true });
      }
    },
    destroy() {
      layer?.destroy();
    },
  };
}
