// The pages of the Settings tab, in list order, and the component of each page that is built.
import type { Component } from 'svelte';
import type { AnalysisOptions } from '../api/records';
import type { ViewerMode } from '../viewer/viewerPrefs';
import AboutPage from './AboutPage.svelte';
import AnalysisPage from './AnalysisPage.svelte';
import AskPage from './AskPage.svelte';
import BrowsingPage from './BrowsingPage.svelte';
import FoldersPage from './FoldersPage.svelte';
import TripsPage from './TripsPage.svelte';
import OneDrivePage from './OneDrivePage.svelte';
import EmailPage from './EmailPage.svelte';
import ViewingPage from './ViewingPage.svelte';
import DeveloperPage from './DeveloperPage.svelte';

export { DEVELOPER_PAGE, SETTINGS_PAGES, settingsPages, shownPage } from './pageList';

// The main window's values and handlers a page may use; absent where a page stands alone.
export interface SettingsContext {
  addFolders: () => void;
  reloadBrowse: () => void;
  analysis: AnalysisOptions;
  setAnalysis: (next: AnalysisOptions) => Promise<void> | void;
  showHidden?: boolean;
  setShowHidden?: (on: boolean) => Promise<void>;
  setViewerMode?: (mode: ViewerMode) => void;
  setRecentDays?: (days: number) => void;
}

// What the Settings tab hands a page.
export interface SettingsPageProps {
  report: (text: string) => void;
  context?: SettingsContext;
}

// One line per built page: id → component.
export const SETTINGS_COMPONENTS: Partial<Record<string, Component<SettingsPageProps>>> = {
  folders: FoldersPage,
  viewing: ViewingPage,
  browsing: BrowsingPage,
  trips: TripsPage,
  onedrive: OneDrivePage,
  analysis: AnalysisPage,
  ask: AskPage,
  about: AboutPage,
  email: EmailPage,
  developer: DeveloperPage,
};
