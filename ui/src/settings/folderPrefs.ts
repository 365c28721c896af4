// How often network folders are checked (the preference `networkRescan`), read by its rule.
import { isFiniteNumber } from '../stores/prefs.svelte';

const RESCAN_STEPS = [5, 15, 30, 60, 120];

export interface NetworkRescan {
  on: boolean;
  minutes: number;
}

export function normNetworkRescan(v: unknown): NetworkRescan {
  const o = typeof v === 'object' && v !== null ? (v as Record<string, unknown>) : {};
  const wanted = isFiniteNumber(o.minutes) ? o.minutes : 30;
  let minutes = RESCAN_STEPS[0];
  for (const step of RESCAN_STEPS) {
    // Strictly nearer only, so a tie stays with the smaller step.
    if (Math.abs(step - wanted) < Math.abs(minutes - wanted)) minutes = step;
  }
  return { on: typeof o.on === 'boolean' ? o.on : true, minutes };
}
