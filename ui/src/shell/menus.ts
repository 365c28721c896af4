// The command registry behind the native menu bar, context menus and shortcuts.
// The root hands it its actions; until menus are built, shortcuts go nowhere.

export interface RootActions {
  switchTab(tab: string): void;
  undo(): void;
  redo(): void;
  pickAll(): void;
  clearPicks(): void;
  addFolders(): void;
  setAnalysisOptions(options: { tags: boolean; faces: boolean }): void;
}

export interface CommandRegistry {
  /** Handles a key press; answers whether it was a shortcut. */
  keydown(event: KeyboardEvent): boolean;
  dispose(): void;
}

export function createCommandRegistry(_actions: RootActions): CommandRegistry {
  return {
    keydown: () => false,
    dispose: () => {},
  };
}
