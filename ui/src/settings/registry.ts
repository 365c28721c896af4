// The pages of the Settings tab, in list order, and the component of each page that is built.
import type { Component } from 'svelte';
import TripsPage from './TripsPage.svelte';
import OneDrivePage from './OneDrivePage.svelte';
import EmailPage from './EmailPage.svelte';
import AskSettingsPage from '../ask/AskSettingsPage.svelte';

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

// What the Settings tab hands a page.
export interface SettingsPageProps {
  report: (text: string) => void;
}

// One line per built page: id → component.
export const SETTINGS_COMPONENTS: Partial<Record<string, Component<SettingsPageProps>>> = {
  trips: TripsPage,
  onedrive: OneDrivePage,
  email: EmailPage,
  ask: AskSettingsPage,
};
