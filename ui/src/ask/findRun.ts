// A find run of the assistant: the people and places of a find request resolved with the user's
// help, the search run in the back end, and what it found shown in Browse.
import { logFailure } from '../stores/inFlight.svelte';
import type { FindPlan, FindEstimate, FindPeopleResult, FindResult, FoundPlace, StepProgress } from '../api/find';
import type { FindRequest } from './reply';

export interface ChoiceOption {
  id: string;
  label: string;
  hint: string;
  disabled?: boolean;
  title?: string;
}

export interface ChoiceQuestion {
  text: string;
  options: ChoiceOption[];
}

export interface FindView {
  status: 'working' | 'asking' | 'done' | 'stopped';
  parts: string[];
  line: string;
  question: ChoiceQuestion | null;
  progress: StepProgress | null;
  canStop: boolean;
  more: { run: number; shown: number; available: number } | null;
  run: number | null;
}

export interface FindCommands {
  findPeople(names: string[], exact: boolean): Promise<FindPeopleResult[]>;
  findPlaces(query: string, lang: string): Promise<FoundPlace[]>;
  findPrepare(plan: FindPlan): Promise<FindEstimate>;
  findRun(plan: FindPlan, limit: number | null): Promise<FindResult>;
  findMore(run: number, count: number): Promise<number>;
  findCancel(): Promise<void>;
  onProgress(handler: (p: StepProgress) => void): () => void;
}

const SKIP = new Set(
  'the and with for from near next beside over under some any her his their our out into onto'.split(' '),
);
const LINKING = ['by', 'with', 'near', 'at', 'in', 'on', 'next', 'to', 'beside', 'and', 'of', 'from', 'under', 'over'];
const ARTICLES = ['a', 'an', 'the'];

/** Up to six words of a description that could be a person's name. */
export function candidateWords(description: string): string[] {
  const out: string[] = [];
  for (const raw of description.toLowerCase().match(/[a-zà-ÿ'-]+/g) ?? []) {
    let w = raw;
    if (w.length > 3 && w.endsWith('s')) w = w.slice(0, -1);
    if (w.length < 3 || SKIP.has(w) || out.includes(w)) continue;
    out.push(w);
    if (out.length === 6) break;
  }
  return out;
}

const bare = (w: string) => w.toLowerCase().replace(/[^a-zà-ÿ'-]/g, '');

/** The description without the word that turned out to be a person, and the linking words around it. */
export function removeWord(description: string, word: string): string {
  const words = description.split(/\s+/).filter((w) => w !== '');
  const at = words.findIndex((w) => bare(w) === word || bare(w) === word + 's');
  if (at < 0) return description.trim();
  words.splice(at, 1);
  let gap = at;
  if (gap > 0 && ARTICLES.includes(bare(words[gap - 1]))) {
    words.splice(gap - 1, 1);
    gap -= 1;
  }
  const linking = (w: string | undefined) => w !== undefined && LINKING.includes(bare(w));
  while (gap > 0 && linking(words[gap - 1]) && linking(words[gap])) {
    words.splice(gap - 1, 1);
    gap -= 1;
  }
  while (words.length > 0 && linking(words[0])) words.shift();
  while (words.length > 0 && (linking(words[words.length - 1]) || ARTICLES.includes(bare(words[words.length - 1])))) words.pop();
  return words.join(' ');
}

const NATIONALITIES: Record<string, string> = {
  french: 'France', irish: 'Ireland', british: 'United Kingdom', english: 'England', scottish: 'Scotland',
  welsh: 'Wales', german: 'Germany', italian: 'Italy', spanish: 'Spain', dutch: 'Netherlands', portuguese: 'Portugal',
  swiss: 'Switzerland', greek: 'Greece', american: 'United States', canadian: 'Canada', mexican: 'Mexico',
  japanese: 'Japan', chinese: 'China', indian: 'India', australian: 'Australia', swedish: 'Sweden', norwegian: 'Norway',
  danish: 'Denmark', finnish: 'Finland', polish: 'Poland', austrian: 'Austria', belgian: 'Belgium', turkish: 'Turkey',
  egyptian: 'Egypt', thai: 'Thailand', brazilian: 'Brazil', argentinian: 'Argentina', peruvian: 'Peru',
  icelandic: 'Iceland', hungarian: 'Hungary', czech: 'Czechia', russian: 'Russia', korean: 'South Korea',
  vietnamese: 'Vietnam',
};

export function placeQuery(place: string): string {
  const key = place.trim().toLowerCase().replace(/^the\s+/, '');
  return NATIONALITIES[key] ?? place;
}

/** "under a minute", "about 5 minutes", "about 2 hours 15 min". */
export function durationText(seconds: number): string {
  if (seconds < 60) return 'under a minute';
  const minutes = Math.round(seconds / 60);
  if (minutes < 60) return `about ${minutes} ${minutes === 1 ? 'minute' : 'minutes'}`;
  const hours = Math.floor(minutes / 60);
  const rest = minutes % 60;
  return `about ${hours} ${hours === 1 ? 'hour' : 'hours'}${rest >= 5 ? ` ${rest} min` : ''}`;
}

const count = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;
const pictures = (n: number) => count(n, 'picture', 'pictures');

function daySeconds(day: string): number {
  const [y, m, d] = day.split('-').map(Number);
  return Date.UTC(y, m - 1, d) / 1000;
}

/** The newest pictures that fit in a minute: a multiple of 50, at least 50. */
export function newestLimit(secsPerPicture: number): number {
  return Math.max(50, Math.floor(60 / secsPerPicture / 50) * 50);
}

export function resultLine(r: FindResult, description: string): string {
  if (r.narrowed === 0) return 'No photos fit that.';
  if (!description) return `Found ${count(r.shown, 'photo', 'photos')}. Browse is showing them.`;
  let line: string;
  if (r.shown === 0)
    line = `${r.stopped ? 'Stopped. ' : ''}None of the ${pictures(r.looked_at)} looked at look like “${description}”. Browse is unchanged.`;
  else
    line = `${r.stopped ? `Stopped after ${r.looked_at}. Showing the ${r.shown} of those` : `Showing the ${r.shown} of ${pictures(r.looked_at)}`} that look most like “${description}”.`;
  if (r.left_out > 0) line += ` Only the newest ${r.looked_at} were looked at.`;
  if (r.unchecked > 0) line += ` ${count(r.unchecked, 'item', 'items')} could not be looked at (videos, or pictures that could not be read).`;
  return line;
}

class Stop extends Error {
  constructor(readonly line: string) {
    super(line);
  }
}

/** One find run; `onchange` is called after every change of `view`. */
export class FindRun {
  view: FindView = { status: 'working', parts: [], line: 'Looking…', question: null, progress: null, canStop: false, more: null, run: null };
  private answer: ((id: string | null) => void) | null = null;
  private description = '';
  private stopped = false;

  constructor(
    private readonly request: FindRequest,
    private readonly commands: FindCommands,
    private readonly lang: string,
    private readonly onchange: () => void,
    private readonly onfound: (chip: string) => void,
  ) {}

  private set(p: Partial<FindView>): void {
    this.view = { ...this.view, ...p };
    this.onchange();
  }

  private ask(question: ChoiceQuestion): Promise<string> {
    this.set({ status: 'asking', question });
    return new Promise((resolve, reject) => {
      this.answer = (id) => {
        this.answer = null;
        if (id === null) reject(new Stop('Stopped.'));
        else {
          this.set({ status: 'working', question: null, line: 'Searching…' });
          resolve(id);
        }
      };
    });
  }

  choose(id: string): void {
    this.answer?.(id);
  }

  /** "Never mind", also for Clear chat: a waiting question ends the run; a running search stops. */
  neverMind(): void {
    if (this.answer) this.answer(null);
    else if (this.view.canStop) this.stop();
  }

  stop(): void {
    if (this.stopped) return;
    this.stopped = true;
    void this.commands.findCancel().catch(logFailure('Stopping the find'));
  }

  get waiting(): boolean {
    return this.answer !== null || this.view.canStop;
  }

  async start(): Promise<void> {
    try {
      await this.work();
    } catch (error) {
      const line = error instanceof Stop ? error.line : error instanceof Error ? error.message : String(error);
      this.set({ status: 'stopped', line, question: null, canStop: false, progress: null });
    }
  }

  private async work(): Promise<void> {
    const r = this.request;
    const parts: string[] = [];
    if (r.when?.label) parts.push(r.when.label);
    this.set({ parts: [...parts] });
    this.description = r.contents;
    const people: number[] = [];

    if (this.description && r.who.length === 0) {
      const words = candidateWords(this.description);
      const found = words.length > 0 ? await this.commands.findPeople(words, true) : [];
      let asked = 0;
      for (const entry of found) {
        if (entry.options.length === 0 || asked === 2) continue;
        asked += 1;
        const word = entry.asked;
        const names = entry.options.map((o) => o.name).join(' or ');
        const id = await this.ask({
          text: `Is “${word}” a person in your library (${names}), or something in the pictures?`,
          options: [
            ...entry.options.map((o) => ({ id: `p${o.id}`, label: `${o.name} (a person)`, hint: count(o.photos, 'photo', 'photos') })),
            { id: 'thing', label: `“${word}” in the picture`, hint: 'looked for in each photo' },
          ],
        });
        if (id === 'thing') continue;
        const person = entry.options.find((o) => `p${o.id}` === id);
        if (!person) continue;
        people.push(person.id);
        parts.push(person.name);
        this.description = removeWord(this.description, word);
        this.set({ parts: [...parts] });
      }
    }

    if (r.who.length > 0) {
      this.set({ line: 'Looking for the people…' });
      const results = await this.commands.findPeople(r.who, false);
      for (const [i, entry] of results.entries()) {
        const name = r.who[i] ?? entry.asked;
        if (entry.options.length === 0) throw new Stop(`Nobody in People is named “${name}”. Name them in People first, then ask again.`);
        let person = entry.options[0];
        if (entry.options.length > 1) {
          const id = await this.ask({
            text: `Which ${name}?`,
            options: entry.options.map((o) => ({ id: String(o.id), label: o.name, hint: count(o.photos, 'photo', 'photos') })),
          });
          person = entry.options.find((o) => String(o.id) === id) ?? person;
        }
        people.push(person.id);
        parts.push(person.name);
        this.set({ parts: [...parts] });
      }
    }

    const places: string[] = [];
    for (const where of r.where) {
      const query = placeQuery(where);
      this.set({ line: `Looking up “${query}” on the map…` });
      const found = await this.commands.findPlaces(query, this.lang);
      if (found.length === 0) throw new Stop(`I couldn't find a place called “${query}” on the map.`);
      const withPhotos = found.filter((p) => p.photos > 0);
      if (withPhotos.length === 0)
        throw new Stop(found.length === 1 ? `None of your photos were taken in ${found[0].label}.` : `None of your photos were taken in any of the ${found.length} places called “${query}”.`);
      let chosen = withPhotos[0];
      if (found.length > 1) {
        const sorted = [...found].sort((a, b) => b.photos - a.photos);
        const labels = sorted.map((p) => {
          const sameLabel = sorted.filter((q) => q.label === p.label);
          if (sameLabel.length === 1) return p.label;
          const sameKind = sameLabel.filter((q) => q.kind === p.kind);
          return sameKind.length === 1 ? `${p.label} (${p.kind})` : `${p.label} (${p.kind}, ${p.key})`;
        });
        const id = await this.ask({
          text: `Which ${query}?`,
          options: sorted.map((p, i) => ({
            id: p.key,
            label: labels[i],
            hint: p.photos > 0 ? count(p.photos, 'photo', 'photos') : 'none of your photos',
            disabled: p.photos === 0,
            title: p.photos > 0 ? `Choose ${p.label}` : `${p.label}: none of your photos were taken there`,
          })),
        });
        chosen = found.find((p) => p.key === id) ?? chosen;
      }
      places.push(chosen.key);
      parts.push(chosen.label.split(',').slice(0, 2).map((s) => s.trim()).join(', '));
      this.set({ parts: [...parts] });
    }

    const description = this.description.trim();
    if (description) parts.push(description);
    this.set({ parts: [...parts] });
    const plan: FindPlan = {
      from: r.when ? daySeconds(r.when.from) : null,
      to: r.when ? daySeconds(r.when.to) + 86_400 : null,
      people,
      places,
      contents: description || null,
    };

    let limit: number | null = null;
    let secs = 0.4;
    if (description) {
      this.set({ line: 'Counting what fits…' });
      const estimate = await this.commands.findPrepare(plan);
      if (estimate.pictures === 0)
        throw new Stop(estimate.narrowed === 0 ? 'No photos fit that.' : 'Only videos fit that, and videos cannot be looked at for what they show.');
      secs = estimate.secs_per_picture ?? 0.4;
      if (estimate.pictures * secs > 90) {
        const m = newestLimit(secs);
        const id = await this.ask({
          text: `${pictures(estimate.pictures)} fit. Looking closely at each one takes time.`,
          options: [
            { id: 'all', label: `Look at all ${estimate.pictures}`, hint: durationText(estimate.pictures * secs) },
            { id: 'newest', label: `Look at the newest ${m}`, hint: durationText(m * secs) },
          ],
        });
        if (id === 'newest') limit = m;
      }
    }

    let unlisten = () => {};
    if (description) {
      const started = Date.now();
      this.set({ line: 'Looking closely…', canStop: true, progress: { done: 0, total: 0 } });
      unlisten = this.commands.onProgress((p) => {
        const elapsed = (Date.now() - started) / 1000;
        const per = elapsed >= 3 && p.done >= 10 ? elapsed / p.done : secs;
        this.set({ progress: p, line: `Looking closely: ${p.done} of ${p.total} · ${durationText((p.total - p.done) * per)} left` });
      });
    } else this.set({ line: 'Searching…' });
    let result: FindResult;
    try {
      result = await this.commands.findRun(plan, limit);
    } finally {
      unlisten();
    }
    const more = description && result.looked_at > result.shown ? { run: result.run, shown: result.shown, available: result.looked_at } : null;
    this.set({ status: 'done', line: resultLine(result, description), canStop: false, progress: null, more, run: result.run });
    if (result.shown > 0) this.onfound(parts.join(' · '));
  }

  async showMore(): Promise<void> {
    const more = this.view.more;
    if (!more) return;
    try {
      const shown = await this.commands.findMore(more.run, more.shown + 25);
      const all = shown >= more.available;
      this.set({
        line: `Showing the ${shown} closest of ${pictures(more.available)} looked at${all ? ': that is all of them' : ''}.`,
        more: all ? null : { ...more, shown },
      });
      this.onfound(this.view.parts.join(' · '));
    } catch (error) {
      this.set({ line: error instanceof Error ? error.message : String(error), more: null });
    }
  }

  /** What became of the run, for the conversation sent with the next question. */
  statusLine(): string {
    if (this.view.status === 'done') return `Search done: ${this.view.line}`;
    if (this.view.status === 'stopped') return `Search stopped: ${this.view.line}`;
    return 'Search under way.';
  }
}
