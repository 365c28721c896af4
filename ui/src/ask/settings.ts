// The settings the assistant may change, read and changed through the same routines the
// Settings pages use; the main window supplies the two it keeps itself.
import { setNetworkRescan } from '../api/commands';
import { normEmailLimitMb } from '../send/emailPrefs';
import { normNetworkRescan, type NetworkRescan } from '../settings/folderPrefs';
import { normRecentDays } from '../browse/browsePrefs';
import { pref, writePref } from '../stores/prefs.svelte';
import { tripPrefs, type Trips } from '../stores/tripPrefs.svelte';
import type { SettingValues } from './context';
import type { Change } from './reply';

export interface SettingRoutines {
  viewerMode(): 'window' | 'popout';
  viewer(mode: 'window' | 'popout'): void;
  analysisOptions(): { tags: boolean; faces: boolean };
  analysis(o: { tags: boolean; faces: boolean }): Promise<void>;
}

export function readSettings(r: SettingRoutines): SettingValues {
  return {
    viewerMode: r.viewerMode(),
    emailLimitMb: pref('emailLimitMb', normEmailLimitMb),
    recentDays: pref('recentDays', normRecentDays),
    networkRescan: pref('networkRescan', normNetworkRescan),
    analysis: r.analysisOptions(),
    trips: tripPrefs.current,
  };
}

/** Makes the changes: one call per group, the values not proposed kept as they are. */
export async function applyChanges(changes: Change[], r: SettingRoutines): Promise<void> {
  const values = readSettings(r);
  const to = (key: string) => changes.find((c) => c.entry.key === key)?.to;
  const viewer = to('viewer_mode');
  if (viewer !== undefined) r.viewer(viewer === 1 ? 'popout' : 'window');
  const email = to('email_limit_mb');
  if (email !== undefined) writePref('emailLimitMb', email);
  const recent = to('recent_days');
  if (recent !== undefined) writePref('recentDays', recent);
  const minutes = to('network_rescan_minutes');
  if (minutes !== undefined) {
    const next: NetworkRescan = { on: true, minutes: minutes as number };
    writePref('networkRescan', next);
    await setNetworkRescan(next.minutes);
  }
  const tags = to('analysis_tags');
  const faces = to('analysis_faces');
  if (tags !== undefined || faces !== undefined)
    await r.analysis({ tags: (tags ?? values.analysis.tags) as boolean, faces: (faces ?? values.analysis.faces) as boolean });
  const radius = to('trip_radius_km');
  const nights = to('trip_min_nights');
  const stop = to('trip_stop_km');
  if (radius !== undefined || nights !== undefined || stop !== undefined) {
    const t: Trips = values.trips;
    tripPrefs.replace({ ...t, radiusKm: radius ?? t.radiusKm, minNights: nights ?? t.minNights, stopKm: stop ?? t.stopKm });
  }
}
