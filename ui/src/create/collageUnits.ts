// Lengths in the collage settings: stored in millimetres (the page in centimetres), shown and
// typed in inches, centimetres or millimetres.
export type LengthUnit = 'in' | 'cm' | 'mm';

const PER_UNIT: Record<LengthUnit, number> = { in: 25.4, cm: 10, mm: 1 };

/** Two decimals in inches, one in centimetres and millimetres. */
export function shownLength(mm: number, unit: LengthUnit): number {
  return +(mm / PER_UNIT[unit]).toFixed(unit === 'in' ? 2 : 1);
}

/**
 * A typed value clamped to the control's range as shown (`minMm` to `maxMm` in the unit shown),
 * back in millimetres; null when it is not a number.
 */
export function typedLength(text: string, unit: LengthUnit, minMm: number, maxMm: number): number | null {
  const value = Number(text.trim().replace(',', '.'));
  if (text.trim() === '' || !Number.isFinite(value)) return null;
  const lo = shownLength(minMm, unit), hi = shownLength(maxMm, unit);
  return Math.min(hi, Math.max(lo, value)) * PER_UNIT[unit];
}
