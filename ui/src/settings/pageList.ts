// The pages of the Settings tab, in list order, and which page an id shows.
export const SETTINGS_PAGES: ReadonlyArray<{ id: string; label: string }> = [
  { id: 'folders', label: 'Photo folders' },
  { id: 'viewing', label: 'Viewing' },
  { id: 'browsing', label: 'Browsing' },
  { id: 'trips', label: 'Trips' },
  { id: 'analysis', label: 'Picture analysis' },
  { id: 'email', label: 'Email' },
  { id: 'onedrive', label: 'OneDrive' },
  { id: 'ask', label: 'Ask Moxel' },
  { id: 'about', label: 'About' },
];

// Offered after the others, and only when the back end is a debug build.
export const DEVELOPER_PAGE = { id: 'developer', label: 'Developer' } as const;

export function settingsPages(debug: boolean): ReadonlyArray<{ id: string; label: string }> {
  return debug ? [...SETTINGS_PAGES, DEVELOPER_PAGE] : SETTINGS_PAGES;
}

// The page an id shows: any id that names no page on the list shows About.
export function shownPage(id: string, debug: boolean): string {
  return settingsPages(debug).some((p) => p.id === id) ? id : 'about';
}
