// Reading the service's replies: the fields kept, the fixed answers for failures, the proposed
// setting changes, and the light formatting of answer texts.
import { isPlaceId, type PlaceId } from './places';
import { SCHEMA, currentValue, valueLabel, type SchemaEntry, type SettingValues } from './context';

export interface FindRequest {
  when: { from: string; to: string; label: string } | null;
  who: string[];
  where: string[];
  contents: string;
}

export interface Note {
  category: 'feature_request' | 'bug' | 'other';
  summary: string;
}

export interface Quota {
  remaining: number;
  resetsAt: string;
}

export interface Reply {
  reply: string;
  proposal: { setting: string; value: unknown }[];
  goTo: PlaceId | null;
  feedback: Note[];
  find: FindRequest | null;
  quota: Quota | null;
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const day = /^\d{4}-\d{2}-\d{2}$/;

function readQuota(v: unknown): Quota | null {
  if (!isObject(v) || typeof v.remaining !== 'number' || typeof v.resetsAt !== 'string') return null;
  return { remaining: v.remaining, resetsAt: v.resetsAt };
}

function texts(v: unknown, most: number): string[] {
  if (!Array.isArray(v)) return [];
  return v.filter((x): x is string => typeof x === 'string').map((x) => x.trim()).filter((x) => x !== '').slice(0, most);
}

function readFind(v: unknown): FindRequest | null {
  if (!isObject(v)) return null;
  let when: FindRequest['when'] = null;
  if (isObject(v.when)) {
    const { from, to, label } = v.when;
    if (typeof from === 'string' && typeof to === 'string' && day.test(from) && day.test(to) && from <= to)
      when = { from, to, label: typeof label === 'string' ? [...label.trim()].slice(0, 30).join('') : '' };
  }
  const request: FindRequest = {
    when,
    who: texts(v.who, 4),
    where: texts(v.where, 3),
    contents: typeof v.contents === 'string' ? [...v.contents.trim()].slice(0, 80).join('') : '',
  };
  if (!request.when && request.who.length === 0 && request.where.length === 0 && request.contents === '') return null;
  return request;
}

/** The reply of a status-200 answer, or null when it has no reply text. */
export function readReply(body: unknown): Reply | null {
  if (!isObject(body) || typeof body.reply !== 'string') return null;
  const proposal = Array.isArray(body.proposal)
    ? body.proposal.filter((p): p is { setting: string; value: unknown } => isObject(p) && typeof p.setting === 'string' && 'value' in p)
    : [];
  const feedback: Note[] = [];
  if (Array.isArray(body.feedback))
    for (const n of body.feedback) {
      if (!isObject(n) || typeof n.summary !== 'string') continue;
      if (n.category !== 'feature_request' && n.category !== 'bug' && n.category !== 'other') continue;
      const summary = [...n.summary.trim()].slice(0, 500).join('');
      if (summary !== '') feedback.push({ category: n.category, summary });
      if (feedback.length === 3) break;
    }
  return {
    reply: body.reply,
    proposal: proposal.map((p) => ({ setting: p.setting, value: p.value })),
    goTo: isPlaceId(body.goTo) ? body.goTo : null,
    feedback,
    find: readFind(body.find),
    quota: readQuota(body.quota),
  };
}

export function parseBody(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

export function quotaOf(body: unknown): Quota | null {
  return isObject(body) ? readQuota(body.quota) : null;
}

const WEEKDAYS = ['Sunday', 'Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday'];

/** When the day's questions come back, as the 429 answer says it. */
export function whenText(resetsAt: string | null | undefined, now: Date): string {
  const at = resetsAt ? new Date(resetsAt) : null;
  if (!at || Number.isNaN(at.getTime())) return 'tomorrow';
  const time = at.toLocaleTimeString(undefined, { hour: 'numeric', minute: '2-digit' });
  const start = (d: Date) => new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
  const days = Math.round((start(at) - start(now)) / 86_400_000);
  if (days <= 0) return `later today at ${time}`;
  if (days === 1) return `tomorrow at ${time}`;
  return `${WEEKDAYS[at.getDay()]} at ${time}`;
}

export function fixedAnswer(status: number, quota: Quota | null, now: Date): string {
  if (status === -1) return 'Ask Moxel is not set up in this build.';
  if (status === 429)
    return `You have used all of today's questions. You can ask again ${whenText(quota?.resetsAt, now)}. Until then, Moxel's built-in help answers below.`;
  if (status === 0) return "Can't reach Ask Moxel right now. Moxel's built-in help answers below.";
  return "I couldn't get an answer just now. Moxel's built-in help answers below.";
}

export interface Change {
  entry: SchemaEntry;
  from: number | boolean;
  to: number | boolean;
}

function fits(entry: SchemaEntry, value: unknown): value is number | boolean {
  if (entry.type === 'bool') return typeof value === 'boolean';
  if (typeof value !== 'number' || !Number.isFinite(value)) return false;
  if (entry.options) return entry.options.some((o) => o.value === value);
  if (entry.type === 'int' && !Number.isInteger(value)) return false;
  return (entry.min === undefined || value >= entry.min) && (entry.max === undefined || value <= entry.max);
}

/**
 * The proposals that make a change now; a later usable one for the same setting takes the
 * earlier's place. A dropped proposal (unknown, unusable or the current value) changes nothing, so
 * it never cancels an earlier valid one.
 */
export function workOutChanges(proposals: { setting: string; value: unknown }[], values: SettingValues): Change[] {
  const changes: Change[] = [];
  for (const p of proposals) {
    const entry = SCHEMA.find((e) => e.key === p.setting);
    if (!entry || !fits(entry, p.value)) continue;
    const from = currentValue(entry.key, values);
    if (from === p.value) continue;
    const at = changes.findIndex((c) => c.entry.key === p.setting);
    if (at >= 0) changes.splice(at, 1);
    changes.push({ entry, from, to: p.value });
  }
  return changes;
}

export function changeLine(c: Change): string {
  return `${c.entry.label}: ${valueLabel(c.entry, c.from)} → ${valueLabel(c.entry, c.to)}`;
}

export type Block = { kind: 'p'; text: string } | { kind: 'ol' | 'ul'; items: string[] };

/** Answer text into paragraphs and lists; inline numbered steps become a list of their own. */
export function blocksOf(text: string): Block[] {
  const lines: string[] = [];
  for (const line of text.split('\n')) {
    const marks = [...line.matchAll(/(?:^|\s)(\d{1,2})[.)]\s/g)];
    let inline = marks.length >= 2 && marks.every((m, i) => Number(m[1]) === i + 1);
    if (inline && marks[0].index !== 0 && line.slice(0, marks[0].index).trim() === '') inline = true;
    if (inline) {
      const head = line.slice(0, marks[0].index).trim();
      if (head) lines.push(head);
      marks.forEach((m, i) => {
        const start = m.index! + (m[0].startsWith(' ') ? 1 : 0);
        const end = i + 1 < marks.length ? marks[i + 1].index! : line.length;
        lines.push(line.slice(start, end).trim());
      });
    } else lines.push(line);
  }
  const blocks: Block[] = [];
  for (const raw of lines) {
    const line = raw.trim();
    if (line === '') continue;
    const numbered = /^\d{1,2}[.)]\s*(.*)$/.exec(line);
    const bullet = /^[-•]\s*(.*)$/.exec(line);
    const kind = numbered ? 'ol' : bullet ? 'ul' : 'p';
    const body = numbered?.[1] ?? bullet?.[1] ?? line;
    const last = blocks[blocks.length - 1];
    if (kind !== 'p' && last && last.kind === kind) last.items.push(body);
    else if (kind === 'p') blocks.push({ kind, text: body });
    else blocks.push({ kind, items: [body] });
  }
  return blocks;
}

/** Text with "**" pairs as bold spans; an unpaired last marker stays plain. */
export function boldParts(text: string): { text: string; bold: boolean }[] {
  const parts = text.split('**');
  if (parts.length % 2 === 0) {
    const tail = parts.splice(parts.length - 2, 2).join('**');
    parts.push(tail);
  }
  return parts.map((t, i) => ({ text: t, bold: i % 2 === 1 })).filter((p) => p.text !== '');
}
