// The one registry of commands behind the menu bar, the context menus and the keyboard
// shortcuts. A command says where it appears and how it reads; labels, enabled states and ticks
// are asked again for every model, so a menu always shows the state of the moment.
import type { MenuForm } from '../api/wire.generated';
import type { MenuItem, MenuModel } from '../widgets/menuModel';

export type { MenuItem, MenuModel };

export type MenuName = 'File' | 'Edit' | 'View' | 'Go' | 'Help';
export const MENU_NAMES: readonly MenuName[] = ['File', 'Edit', 'View', 'Go', 'Help'];

export type Place = { menu: MenuName; group: number } | { context: string; group: number };

export interface Command<T = unknown> {
  id: string;
  label: string | ((target?: T) => string);
  /** Native accelerator form: "CmdOrCtrl+O", "F11", "CmdOrCtrl+Shift+Z". */
  shortcut?: string;
  where: Place[];
  enabled?: (target?: T) => boolean;
  visible?: (target?: T) => boolean;
  checked?: (target?: T) => boolean;
  run?: (target?: T) => unknown;
}


/** A menu of the menu bar, in the form the window's native menu bar takes (its title with the access-key marker). */
export interface MenuBarMenu extends MenuForm {
  name: MenuName;
  /** The standard editing items the Edit menu starts with. */
  standard: Array<'cut' | 'paste'>;
  groups: MenuModel;
}

/** The photos a photo menu acts on. */
export interface PhotoTarget {
  ids: number[];
  index: number | null;
  kind: 'photo' | 'video' | 'mixed';
  picked: boolean;
  hidden: boolean;
}

export interface KeyPress {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  target?: EventTarget | null;
}

type AnyCommand = Command<any>; // eslint-disable-line @typescript-eslint/no-explicit-any

const placeName = (p: Place) => ('menu' in p ? `menu:${p.menu}` : `context:${p.context}`);

function sharesPlace(a: AnyCommand, b: AnyCommand): boolean {
  return a.where.some((p) => b.where.some((q) => placeName(p) === placeName(q)));
}

/** One command's item for a target, or null when hidden or when one of its functions fails. */
export function evaluate<T>(command: Command<T>, target?: T): MenuItem | null {
  try {
    if (command.visible && !command.visible(target)) return null;
    const item: MenuItem = {
      id: command.id,
      text: typeof command.label === 'function' ? command.label(target) : command.label,
      enabled: command.enabled ? command.enabled(target) : true,
    };
    if (command.shortcut) item.shortcut = command.shortcut;
    if (command.checked) item.checked = command.checked(target);
    return item;
  } catch {
    return null;
  }
}

const TEXT_INPUTS = new Set(['', 'text', 'search', 'email', 'url', 'tel', 'password', 'number', 'date', 'time', 'datetime-local', 'month', 'week']);

/** Whether a key press or the focus is inside a field that edits text itself. */
export function isTextField(target: EventTarget | null | undefined): boolean {
  if (!target || typeof (target as Element).closest !== 'function') return false;
  const element = target as Element;
  if (element.tagName === 'INPUT') {
    const type = (element.getAttribute('type') ?? '').toLowerCase();
    if (TEXT_INPUTS.has(type)) return true;
  }
  return element.closest('textarea, select, [contenteditable="true"]') !== null;
}

/** Whether a key press is this shortcut. */
export function shortcutMatches(shortcut: string, press: KeyPress): boolean {
  const parts = shortcut.split('+');
  let key = parts.pop() ?? '';
  if (key === '') {
    key = '+';
    if (parts[parts.length - 1] === '') parts.pop();
  }
  const mods = parts.map((p) => p.toLowerCase());
  if (press.key.toLowerCase() !== key.toLowerCase()) return false;
  const ctrl = mods.includes('cmdorctrl') || mods.includes('ctrl');
  return (
    press.ctrlKey === ctrl &&
    !press.metaKey &&
    press.shiftKey === mods.includes('shift') &&
    press.altKey === mods.includes('alt')
  );
}

export const MENU_REPEAT_MS = 400;

export class CommandRegistry {
  private commands: AnyCommand[] = [];
  private listeners = new Set<() => void>();
  private lastShortcut: { id: string; at: number } | null = null;

  constructor(private now: () => number = () => Date.now()) {}

  /** Adds a command; the answer takes it away again. Refuses a taken id or a shortcut taken in the same place. */
  register<T>(command: Command<T>): () => void {
    if (this.commands.some((c) => c.id === command.id)) throw new Error(`Command ${command.id} is already registered`);
    if (command.shortcut) {
      const clash = this.commands.find(
        (c) => c.shortcut?.toLowerCase() === command.shortcut!.toLowerCase() && sharesPlace(c, command),
      );
      if (clash) throw new Error(`${command.shortcut} is already used by ${clash.id}, in the same place as ${command.id}`);
    }
    this.commands.push(command);
    this.changed();
    return () => {
      const i = this.commands.indexOf(command);
      if (i < 0) return;
      this.commands.splice(i, 1);
      this.changed();
    };
  }

  /** Registers every command; the answer takes them all away. */
  registerAll(commands: AnyCommand[]): () => void {
    const stops = commands.map((c) => this.register(c));
    return () => stops.forEach((stop) => stop());
  }

  list(): AnyCommand[] {
    return [...this.commands];
  }

  get(id: string): AnyCommand | undefined {
    return this.commands.find((c) => c.id === id);
  }

  onChange(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private changed(): void {
    for (const listener of [...this.listeners]) listener();
  }

  private model(matches: (p: Place) => boolean, target?: unknown): MenuModel {
    const groups = new Map<number, MenuItem[]>();
    for (const command of this.commands) {
      const place = command.where.find(matches);
      if (!place) continue;
      const item = evaluate(command, target);
      if (!item) continue;
      const list = groups.get(place.group) ?? [];
      list.push(item);
      groups.set(place.group, list);
    }
    return [...groups.entries()].sort((a, b) => a[0] - b[0]).map(([, items]) => items);
  }

  menuModel(menu: MenuName): MenuModel {
    return this.model((p) => 'menu' in p && p.menu === menu);
  }

  contextModel(context: string, target: unknown): MenuModel {
    return this.model((p) => 'context' in p && p.context === context, target);
  }

  /** File, Edit, View, Go, Help; empty menus left out except Edit, which starts with Cut and Paste. */
  menuBar(): MenuBarMenu[] {
    const out: MenuBarMenu[] = [];
    for (const name of MENU_NAMES) {
      const groups = this.menuModel(name);
      if (name !== 'Edit' && groups.length === 0) continue;
      out.push({ name, title: `&${name}`, standard: name === 'Edit' ? ['cut', 'paste'] : [], groups });
    }
    return out;
  }

  /** The first visible, enabled command whose shortcut the key press is; none inside a text field with Ctrl or Meta. */
  match(press: KeyPress): AnyCommand | null {
    if ((press.ctrlKey || press.metaKey) && isTextField(press.target)) return null;
    for (const command of this.commands) {
      if (!command.shortcut || !shortcutMatches(command.shortcut, press)) continue;
      const item = evaluate(command);
      if (item && item.enabled) return command;
    }
    return null;
  }

  /** A key press of the window: runs its command and answers whether it was a shortcut. */
  keydown(press: KeyPress & { preventDefault?: () => void }, report: (error: unknown) => void): boolean {
    const command = this.match(press);
    if (!command) return false;
    press.preventDefault?.();
    this.lastShortcut = { id: command.id, at: this.now() };
    runCommand(command, undefined, report);
    return true;
  }

  /** A menu-bar choice: runs the command unless its shortcut just ran it (the menu repeats accelerators). */
  choose(id: string, report: (error: unknown) => void): void {
    const last = this.lastShortcut;
    if (last && last.id === id && this.now() - last.at < MENU_REPEAT_MS) return;
    const command = this.get(id);
    if (command) runCommand(command, undefined, report);
  }

  /** A context-menu choice, run with the menu's target. */
  chooseFor(id: string, target: unknown, report: (error: unknown) => void): void {
    const command = this.get(id);
    if (command) runCommand(command, target, report);
  }
}

function runCommand(command: AnyCommand, target: unknown, report: (error: unknown) => void): void {
  try {
    const result = command.run?.(target);
    if (result && typeof (result as Promise<unknown>).then === 'function') (result as Promise<unknown>).catch(report);
  } catch (error) {
    report(error);
  }
}
