// What a popup menu shows: groups of items, a separator between two groups. The window's command
// registry builds these for the menu bar and the context menus; the native menu bar takes them too.
import type { MenuItemForm } from '../api/wire.generated';

/** An entry as the menus show it and as the window's native menu bar takes it. */
export interface MenuItem extends MenuItemForm {
  enabled: boolean;
  shortcut?: string;
  checked?: boolean;
}
/** Groups of items; a separator goes between two groups. */
export type MenuModel = MenuItem[][];
