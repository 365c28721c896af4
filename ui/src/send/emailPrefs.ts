// The e-mail size limit (the preference `emailLimitMb`), read by its rule.
import { isFiniteNumber } from '../stores/prefs.svelte';

export const normEmailLimitMb = (v: unknown): number =>
  isFiniteNumber(v) && v >= 1 && v <= 500 ? Math.floor(v) : 20;
