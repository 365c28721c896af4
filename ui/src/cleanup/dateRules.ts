// The Missing dates tool's rules and summary texts, as pure functions.
import type { DateRules, DateSummary } from '../api/cleanup';
import { groupDigits } from '../format/format';

export const OFFERED_YEARS: ReadonlyArray<{ year: number; reason: string }> = [
  { year: 1904, reason: 'where QuickTime and many video files start counting' },
  { year: 1970, reason: 'where Unix time starts' },
  { year: 1980, reason: 'where DOS time starts' },
  { year: 2000, reason: 'the date many older cameras show until their clock is set' },
];

export const DEFAULT_RULES: DateRules = {
  odd_years: [1904, 1970, 1980, 2000],
  before_year: 1980,
  file_when_none: true,
  file_when_odd: true,
};

// The rules with one offered year ticked or not; the years stay in the offered order.
export function withYear(rules: DateRules, year: number, ticked: boolean): DateRules {
  const chosen = new Set(rules.odd_years);
  if (ticked) chosen.add(year);
  else chosen.delete(year);
  return { ...rules, odd_years: OFFERED_YEARS.map((o) => o.year).filter((y) => chosen.has(y)) };
}

// The year field's text as a year: a whole number kept within 1826 and this year, else none.
export function beforeYearFrom(text: string, thisYear = new Date().getFullYear()): number | null {
  const trimmed = text.trim();
  if (!/^-?\d+$/.test(trimmed)) return null;
  return Math.min(thisYear, Math.max(1826, Number(trimmed)));
}

const has = (n: number) => (n === 1 ? 'has' : 'have');
const is = (n: number) => (n === 1 ? 'is' : 'are');

export interface SummaryLines {
  allDated: string | null;
  lines: string[];
  undated: number;
  undatedText: string;
}

export function summaryLines(s: DateSummary): SummaryLines {
  if (s.odd + s.none_inside === 0) {
    const noun = s.total === 1 ? 'photo and video' : 'photos and videos';
    return { allDated: `Every one of your ${groupDigits(s.total)} ${noun} has a date.`, lines: [], undated: 0, undatedText: '' };
  }
  const lines: string[] = [];
  if (s.odd > 0) lines.push(`${groupDigits(s.odd)} ${has(s.odd)} a date that counts as missing.`);
  if (s.none_inside > 0)
    lines.push(`${groupDigits(s.none_inside)} ${has(s.none_inside)} no date inside ${s.none_inside === 1 ? 'it' : 'them'}.`);
  lines.push(`${groupDigits(s.from_file)} of those show the file's date instead.`);
  return { allDated: null, lines, undated: s.undated, undatedText: `${is(s.undated)} left with no date.` };
}
