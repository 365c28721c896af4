// What each question carries besides its words: the settings the assistant may change, the
// user's situation, the guide, and the recent conversation, cut to the service's sizes.
import { PLACE_IDS } from './places';
import { GUIDE } from './guide';
import { localDayText } from '../format/format';

export interface PhotoState {
  picked: number;
  pickedVideos: number;
  chosen: boolean;
  chosenVideo: boolean;
  workingOn: 'current' | 'tag' | 'picked';
}

import type { Trips } from '../stores/tripPrefs.svelte';

export type TripValues = Trips;

/** The current values of the six setting groups the assistant may change. */
export interface SettingValues {
  viewerMode: 'window' | 'popout';
  emailLimitMb: number;
  recentDays: number;
  networkRescan: { on: boolean; minutes: number };
  analysis: { tags: boolean; faces: boolean };
  trips: TripValues;
}

export interface SchemaEntry {
  key: string;
  label: string;
  type: 'choice' | 'int' | 'float' | 'bool';
  description: string;
  options?: { value: number; label: string }[];
  min?: number;
  max?: number;
  step?: number;
  default: number | boolean;
}

const hoursText = (n: number) => (n % 60 === 0 ? `${n / 60} ${n === 60 ? 'hour' : 'hours'}` : `${n} minutes`);

export const SCHEMA: SchemaEntry[] = [
  { key: 'viewer_mode', label: 'Viewing', type: 'choice', default: 0,
    description: 'Settings, Viewing: a photo opens in the full window, or in a separate window that follows the photo chosen in the grid.',
    options: [{ value: 0, label: 'The full window' }, { value: 1, label: 'A separate window' }] },
  { key: 'email_limit_mb', label: 'Size limit of one message', type: 'int', min: 1, max: 500, step: 1, default: 20,
    description: 'Settings, Email, Message size limit (MB): the largest e-mail Moxel sends; Send in several emails splits bigger sets to fit.' },
  { key: 'recent_days', label: 'Days counted as recent', type: 'int', min: 1, max: 3650, step: 1, default: 30,
    description: 'Settings, Browsing: how many days back the recent row at the top of When in the Browse list reaches (Last 30 days).' },
  { key: 'network_rescan_minutes', label: 'How often network folders are checked', type: 'choice', default: 30,
    description: 'Settings, Photo folders: how often folders on network drives are looked at for new photos.',
    options: [5, 15, 30, 60, 120].map((n) => ({ value: n, label: hoursText(n) })) },
  { key: 'analysis_tags', label: 'Auto tags', type: 'bool', default: true,
    description: 'Settings, Picture analysis: the Auto tags checkbox, which says what is in each picture.' },
  { key: 'analysis_faces', label: 'People', type: 'bool', default: true,
    description: 'Settings, Picture analysis: the People checkbox, which finds faces and groups them into people. No setting is called Find faces.' },
  { key: 'trip_radius_km', label: 'Distance from home that counts as away (km)', type: 'float', min: 1, max: 5000, default: 50,
    description: 'Settings, Trips: how far from home photos must be to count as a trip; home must be confirmed first.' },
  { key: 'trip_min_nights', label: 'Fewest nights away that make a trip', type: 'int', min: 0, max: 365, step: 1, default: 1,
    description: 'Settings, Trips: the fewest nights away that make a trip; home must be confirmed first.' },
  { key: 'trip_stop_km', label: 'Distance within which photos are one stop (km)', type: 'float', min: 1, max: 500, default: 25,
    description: 'Settings, Trips: photos closer together than this are one stop of a trip; home must be confirmed first.' },
];

export function currentValue(key: string, v: SettingValues): number | boolean {
  switch (key) {
    case 'viewer_mode': return v.viewerMode === 'popout' ? 1 : 0;
    case 'email_limit_mb': return v.emailLimitMb;
    case 'recent_days': return v.recentDays;
    case 'network_rescan_minutes': return v.networkRescan.minutes;
    case 'analysis_tags': return v.analysis.tags;
    case 'analysis_faces': return v.analysis.faces;
    case 'trip_radius_km': return v.trips.radiusKm;
    case 'trip_min_nights': return v.trips.minNights;
    case 'trip_stop_km': return v.trips.stopKm;
  }
  return 0;
}

export function valueLabel(entry: SchemaEntry, value: number | boolean): string {
  if (entry.type === 'bool') return value ? 'On' : 'Off';
  if (entry.options) return entry.options.find((o) => o.value === value)?.label ?? String(value);
  switch (entry.key) {
    case 'email_limit_mb': return `${value} MB`;
    case 'recent_days': return `${value} days`;
    case 'trip_min_nights': return `${value} nights`;
    default: return `${value} km`;
  }
}

export function schemaWithValues(v: SettingValues) {
  return SCHEMA.map((e) => {
    const current = currentValue(e.key, v);
    return { ...e, current, currentLabel: valueLabel(e, current) };
  });
}

/**
 * The user's situation from Browse's picks and selected item and the tools' Working-on source
 * ("current", "tag:…", or the picks); `pickedVideos` is how many of the picks are videos.
 */
export function photoStateOf(
  v: { picks: ReadonlySet<number>; selected: { kind: string } | null },
  source: string,
  pickedVideos: number,
): PhotoState {
  const workingOn = source === 'current' ? 'current' : source.startsWith('tag:') ? 'tag' : 'picked';
  const picked = v.picks.size;
  return { picked, pickedVideos: Math.min(pickedVideos, picked), chosen: v.selected !== null, chosenVideo: v.selected?.kind === 'video', workingOn };
}

export function photoHint(s: PhotoState): string {
  let first: string;
  if (s.workingOn === 'tag') first = 'The tools work on one of the user\'s tags, so no choosing is needed: start at the tool and say so.';
  else if (s.picked > 0 && s.workingOn === 'picked')
    first = `${s.picked} items are picked, and Send and Create use the picked items, not the one the user clicks. For "these" or "them" start at the tool. For a question about one photo or video, the numbered steps must include setting Working on to Current between choosing it and opening the tool, and the picked count is not mentioned.`;
  else if (s.workingOn === 'current' || s.chosen)
    first = 'For one item start at the tool and say the chosen one is used; for several, the first step is to pick them.';
  else first = 'The first step of any answer that works on photos is to choose one photo or pick several.';
  let videos: string;
  if (s.picked > 0 && s.workingOn === 'picked' && s.pickedVideos > 0) videos = `The picked set holds ${s.pickedVideos} videos.`;
  else if (s.chosenVideo) videos = 'The chosen item is a video, and it will be used.';
  else {
    const why = s.picked > 0 ? 'the picked items hold none' : s.chosen ? 'the chosen item is not a video' : 'nothing is chosen';
    videos = `There is no video for the tool yet (${why}), so the steps must begin with showing only videos in Browse and clicking the video wanted.`;
  }
  return `${first} ${videos}`;
}

/** The people's first names as sent: most photographed first, trimmed, safe, once each, at most 60. */
export function peopleNames(people: { name: string | null; count: number }[]): string[] {
  const out: string[] = [];
  const seen = new Set<string>();
  for (const p of [...people].sort((a, b) => b.count - a.count)) {
    const name = (p.name ?? '').trim();
    // A name with control characters is left out, as one with markup characters is.
    // eslint-disable-next-line no-control-regex
    if (name === '' || [...name].length > 40 || /[\u0000-\u001f\u007f<>{}[\]`]/.test(name)) continue;
    const key = name.toLowerCase();
    if (seen.has(key)) continue;
    seen.add(key);
    out.push(name);
    if (out.length === 60) break;
  }
  return out;
}

export interface SentMessage {
  role: 'user' | 'assistant';
  content: string;
}

const MESSAGE_LIMIT = 600;
const MESSAGES_SENT = 6;

/** At most six messages, each with its bracket line within 600 characters, user first and last. */
export function prepareMessages(list: { role: string; text: string; local?: boolean; status?: string }[]): SentMessage[] {
  const kept = list.filter((m) => (m.role === 'user' || m.role === 'assistant') && !m.local && m.text.trim() !== '').slice(-MESSAGES_SENT);
  const out: SentMessage[] = kept.map((m) => {
    let line = m.status ? `[${m.status}]` : '';
    if (line.length > 250) line = line.slice(0, 248) + '…]';
    if (!line) return { role: m.role as SentMessage['role'], content: [...m.text].slice(0, MESSAGE_LIMIT).join('') };
    const room = Math.max(0, MESSAGE_LIMIT - line.length - 1);
    return { role: m.role as SentMessage['role'], content: `${[...m.text].slice(0, room).join('')}\n${line}` };
  });
  while (out.length > 0 && out[0].role !== 'user') out.shift();
  if (out.length === 0 || out[out.length - 1].role !== 'user') return [];
  return out;
}

/** The system as the privacy texts name it: the one this computer runs. */
export function systemName(userAgent: string): string {
  const names = { windows: 'Windows', mac: 'Mac', linux: 'Linux', other: 'Windows, Mac or Linux' } as const;
  return names[platformOf(userAgent)];
}

export function platformOf(userAgent: string): 'windows' | 'mac' | 'linux' | 'other' {
  if (/Windows/i.test(userAgent)) return 'windows';
  if (/Mac OS X|Macintosh/i.test(userAgent)) return 'mac';
  if (/Linux|X11/i.test(userAgent)) return 'linux';
  return 'other';
}

export interface RequestParts {
  messages: SentMessage[];
  language: string;
  userAgent: string;
  tab: string;
  now: Date;
  settings: SettingValues;
  people: string[];
  photos: PhotoState;
}

export function requestBody(r: RequestParts): string {
  const context: Record<string, unknown> = {
    platform: platformOf(r.userAgent),
    language: r.language,
    tab: r.tab,
    today: localDayText(r.now),
    settings: schemaWithValues(r.settings),
    guide: GUIDE,
    places: PLACE_IDS,
    find: true,
  };
  if (r.people.length > 0) context.people = r.people;
  context.photos = { ...r.photos, hint: photoHint(r.photos) };
  return JSON.stringify({ messages: r.messages, context });
}
