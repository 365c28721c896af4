import { describe, expect, it, vi } from 'vitest';
import { ASK_CARD_DELAY_MS, deferBuild } from '../src/ask/cardBuild';
import { builtInHelp, HELP_TOPICS, NO_TOPIC, helpWords, scoreTopic } from '../src/ask/help';
import { fixedAnswer, readReply, whenText, workOutChanges, blocksOf, boldParts } from '../src/ask/reply';
import { prepareMessages, peopleNames, requestBody, type SettingValues } from '../src/ask/context';
import { GUIDE } from '../src/ask/guide';
import { candidateWords, durationText, FindRun, newestLimit, placeQuery, removeWord, resultLine, type FindCommands } from '../src/ask/findRun';
import { placeButton, PLACE_IDS } from '../src/ask/places';
import type { FindResult } from '../src/api/find';

const noPhotos = { picked: 0, pickedVideos: 0, chosen: false, chosenVideo: false, workingOn: 'picked' as const };

describe('built-in help', () => {
  it('holds 36 topics whose places are places of the program', () => {
    expect(HELP_TOPICS).toHaveLength(36);
    for (const t of HELP_TOPICS) if (t.goTo) expect(PLACE_IDS).toContain(t.goTo);
  });

  it('answers cropping with the Edit topic alone, and nothing for unknown words', () => {
    const crop = builtInHelp('How do I crop a photo?', null);
    expect(crop.topics).toEqual(['edit']);
    expect(crop.goTo).toBe('create-edit');
    expect(builtInHelp('zxq blorp', null)).toEqual({ text: NO_TOPIC, topics: [], goTo: null });
  });

  it('reduces words the way keywords are reduced', () => {
    expect(helpWords('Tagging my duplicates, boxes and dogs')).toEqual(['tagg', 'duplicate', 'box', 'dog']);
    expect(scoreTopic(HELP_TOPICS.find((t) => t.id === 'filterset')!, new Set(helpWords('save filter set')))).toBeGreaterThan(3);
  });

  it('starts with the picked photos unless the question names one item', () => {
    const picked = { ...noPhotos, picked: 12 };
    expect(builtInHelp('how do I email these', picked).text.split('\n')[0]).toBe(
      'You have **12 photos** picked, so you can go straight to the tool.',
    );
    expect(builtInHelp('how do I email a video', picked).text.startsWith('You have')).toBe(false);
  });

  it('adds the second topic when it scores at least three quarters of the first', () => {
    const both = builtInHelp('print email', null);
    expect(both.topics).toEqual(['email', 'print']);
  });
});

describe('replies', () => {
  it('keeps only usable fields and needs the reply text', () => {
    expect(readReply({ answer: 'x' })).toBeNull();
    const r = readReply({
      reply: 'Hi',
      proposal: [{ setting: 'recent_days', value: 10 }, 'x', { value: 1 }],
      goTo: 'nowhere',
      feedback: [{ category: 'bug', summary: ' a ' }, { category: 'x', summary: 'b' }],
      find: { when: { from: '2025-06-01', to: '2025-05-01', label: 'x' }, who: [], where: [], contents: '' },
    })!;
    expect(r.proposal).toEqual([{ setting: 'recent_days', value: 10 }]);
    expect(r.goTo).toBeNull();
    expect(r.feedback).toEqual([{ category: 'bug', summary: 'a' }]);
    expect(r.find).toBeNull();
  });

  it('says when the day’s questions come back', () => {
    const now = new Date(2026, 11, 16, 10, 0);
    expect(whenText(null, now)).toBe('tomorrow');
    expect(whenText(new Date(2026, 11, 17, 8, 30).toISOString(), now)).toMatch(/^tomorrow at /);
    expect(whenText(new Date(2026, 11, 19, 8, 30).toISOString(), now)).toMatch(/^Saturday at /);
    expect(fixedAnswer(0, null, now)).toBe("Can't reach Ask Moxel right now. Moxel's built-in help answers below.");
    expect(fixedAnswer(-1, null, now)).toBe('Ask Moxel is not set up in this build.');
  });

  it('drops proposals that do not fit or change nothing, a later one replacing an earlier', () => {
    const values: SettingValues = {
      viewerMode: 'popout', emailLimitMb: 20, recentDays: 30, networkRescan: { on: true, minutes: 30 },
      analysis: { tags: true, faces: true }, trips: { home: null, confirmed: false, radiusKm: 50, minNights: 1, stopKm: 25 },
    };
    const changes = workOutChanges(
      [
        { setting: 'email_limit_mb', value: 25.5 },
        { setting: 'viewer_mode', value: 1 },
        { setting: 'recent_days', value: 7 },
        { setting: 'analysis_faces', value: false },
        { setting: 'recent_days', value: 14 },
        { setting: 'nope', value: 1 },
      ],
      values,
    );
    expect(changes.map((c) => [c.entry.key, c.to])).toEqual([['analysis_faces', false], ['recent_days', 14]]);
  });

  it.each([
    ['a later unusable value', [25, 25.5], [25]],
    ['a later value out of range', [25, 9999], [25]],
    ['a later current value', [25, 20], [25]],
    ['a later usable value', [25, 30], [30]],
    ['an earlier unusable value', [25.5, 25], [25]],
  ])('an e-mail limit of %s: a dropped proposal never cancels an earlier valid one', (_what, asked, applied) => {
    const values: SettingValues = {
      viewerMode: 'popout', emailLimitMb: 20, recentDays: 30, networkRescan: { on: true, minutes: 30 },
      analysis: { tags: true, faces: true }, trips: { home: null, confirmed: false, radiusKm: 50, minNights: 1, stopKm: 25 },
    };
    const changes = workOutChanges((asked as number[]).map((value) => ({ setting: 'email_limit_mb', value })), values);
    expect(changes.map((c) => c.to)).toEqual(applied);
  });

  it('shows numbered steps and bold words', () => {
    expect(blocksOf('Do this: 1. Open Send 2. Press Email')).toEqual([
      { kind: 'p', text: 'Do this:' },
      { kind: 'ol', items: ['Open Send', 'Press Email'] },
    ]);
    expect(boldParts('a **b** c **d')).toEqual([{ text: 'a ', bold: false }, { text: 'b', bold: true }, { text: ' c **d', bold: false }]);
  });
});

describe('what is sent', () => {
  it('keeps six messages that begin and end with the user', () => {
    const list = Array.from({ length: 8 }, (_, i) => ({ role: i % 2 ? 'assistant' : 'user', text: `m${i}` }));
    list.push({ role: 'user', text: 'last' });
    const sent = prepareMessages(list);
    expect(sent.length).toBeLessThanOrEqual(6);
    expect(sent[0].role).toBe('user');
    expect(sent[sent.length - 1].content).toBe('last');
    expect(prepareMessages([{ role: 'user', text: 'a' }, { role: 'assistant', text: 'b' }])).toEqual([]);
  });

  it('sends safe first names once, most photographed first', () => {
    expect(peopleNames([{ name: 'ann', count: 1 }, { name: 'Bo', count: 5 }, { name: 'Ann', count: 9 }, { name: '<x>', count: 9 }, { name: null, count: 3 }])).toEqual(['Ann', 'Bo']);
  });

  it('names its places as the buttons read', () => {
    expect(placeButton('send-email')).toBe('Open Email in Send');
    expect(placeButton('settings-ask')).toBe('Open Ask Moxel in Settings');
    expect(placeButton('people')).toBe('Open People');
  });
});

describe('find runs', () => {
  it('takes the words that could be names and removes a chosen one with its linking word', () => {
    expect(candidateWords('Rose by a bridge with the dogs')).toEqual(['rose', 'bridge', 'dog']);
    expect(removeWord('Rose by a bridge', 'rose')).toBe('a bridge');
    expect(removeWord('a dog with Anna', 'anna')).toBe('a dog');
    expect(placeQuery('the French')).toBe('France');
    expect(placeQuery('Paris')).toBe('Paris');
  });

  it('offers the newest pictures that fit in a minute and says durations in words', () => {
    expect(newestLimit(0.1)).toBe(600);
    expect(newestLimit(2)).toBe(50);
    expect(durationText(30)).toBe('under a minute');
    expect(durationText(300)).toBe('about 5 minutes');
    expect(durationText(2 * 3600 + 15 * 60)).toBe('about 2 hours 15 min');
  });

  it('says what came of a run', () => {
    const r: FindResult = { narrowed: 20, looked_at: 10, shown: 3, unchecked: 2, left_out: 8, stopped: false, run: 1 };
    expect(resultLine(r, 'dogs')).toBe(
      'Showing the 3 of 10 pictures that look most like “dogs”. Only the newest 10 were looked at. 2 items could not be looked at (videos, or pictures that could not be read).',
    );
    expect(resultLine({ ...r, left_out: 0, unchecked: 0 }, '')).toBe('Found 3 photos. Browse is showing them.');
  });

  it('asks whether a word is a person and runs with the choice', async () => {
    const calls: string[] = [];
    const commands: FindCommands = {
      findPeople: async (names, exact) => {
        calls.push(`people ${names.join(',')} ${exact}`);
        return names.map((n) => ({ asked: n, options: n === 'rose' ? [{ id: 4, name: 'Rose', photos: 12 }] : [] }));
      },
      findPlaces: async () => [],
      findPrepare: async (plan) => {
        calls.push(`prepare ${JSON.stringify(plan)}`);
        return { narrowed: 3000, pictures: 3000, secs_per_picture: 0.1 };
      },
      findRun: async (plan, limit) => {
        calls.push(`run ${limit}`);
        return { narrowed: 3000, looked_at: 600, shown: 5, unchecked: 0, left_out: 2400, stopped: false, run: 1 };
      },
      findMore: async () => 30,
      findCancel: async () => {},
      onProgress: () => () => {},
    };
    let chip = '';
    const run = new FindRun({ when: null, who: [], where: [], contents: 'Rose by a bridge' }, commands, 'en', () => {}, (c) => (chip = c));
    const done = run.start();
    await new Promise((r) => setTimeout(r, 0));
    expect(run.view.question?.text).toBe('Is “rose” a person in your library (Rose), or something in the pictures?');
    run.choose('p4');
    await new Promise((r) => setTimeout(r, 0));
    expect(run.view.question?.options.map((o) => o.label)).toEqual(['Look at all 3000', 'Look at the newest 600']);
    run.choose('newest');
    await done;
    expect(calls[1]).toContain('"people":[4]');
    expect(calls[1]).toContain('"contents":"a bridge"');
    expect(calls[2]).toBe('run 600');
    expect(chip).toBe('Rose · a bridge');
    expect(run.view.more).toEqual({ run: 1, shown: 5, available: 600 });
  });
});

import { cardPosition, clampSize, normCardPref, pointerOffset } from '../src/ask/geometry';

describe('the card’s place', () => {
  const win = { w: 1200, h: 800 };
  it('docks under the Ask button and stays inside the window once moved', () => {
    const anchor = { left: 1150, right: 1190, bottom: 40 };
    expect(cardPosition(normCardPref(undefined), anchor, win)).toEqual({ left: 1190 + 6 - 380, top: 52 });
    expect(cardPosition(normCardPref({ w: 380, h: 540, left: 1100, top: 900 }), anchor, win)).toEqual({ left: 1200 - 380 - 8, top: 800 - 48 });
    expect(clampSize({ w: 100, h: 5000 }, win)).toEqual({ w: 300, h: 784 });
    expect(pointerOffset(anchor, 816, 380)).toBe(1170 - 816);
    expect(pointerOffset({ left: 0, right: 4, bottom: 0 }, 816, 380)).toBe(16);
  });
});

describe('building the card', () => {
  it('builds once, 1.5 s after the window starts or at once when opened sooner', () => {
    vi.useFakeTimers();
    try {
      let builds = 0;
      const late = deferBuild(() => builds++);
      vi.advanceTimersByTime(1499);
      expect(builds).toBe(0);
      expect(late.built).toBe(false);
      vi.advanceTimersByTime(1);
      expect(builds).toBe(1);
      late.now();
      expect(builds).toBe(1);

      let early = 0;
      const opened = deferBuild(() => early++);
      vi.advanceTimersByTime(300);
      opened.now();
      expect(early).toBe(1);
      vi.advanceTimersByTime(5000);
      expect(early).toBe(1);
      expect(opened.built).toBe(true);

      let gone = 0;
      deferBuild(() => gone++).cancel();
      vi.advanceTimersByTime(5000);
      expect(gone).toBe(0);
      expect(ASK_CARD_DELAY_MS).toBe(1500);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('the guide and the request', () => {
  const guideText = GUIDE;

  it('holds its sections in order, about 20,000 characters long', () => {
    const sections = [
      'WHAT MOXEL IS', 'THE WINDOW', 'BROWSE', 'WORKING ON SEVERAL PHOTOS', 'ASK MOXEL FIND', 'SEND', 'CREATE', 'TAGS',
      'CLEAN UP', 'IMPORT/EXPORT AND THE SYNC FOLDER', 'PEOPLE', 'TRIPS', 'SETTINGS', 'PRIVACY',
      'ANSWERS THAT ARE EASY TO GET WRONG', 'EXAMPLES FOR THIS VERSION',
    ];
    const at = sections.map((s) => guideText.search(new RegExp(`^${s.replace(/[/]/g, '\\/')}$`, 'm')));
    expect(at.every((i) => i > 0)).toBe(true);
    expect([...at].sort((a, b) => a - b)).toEqual(at);
    expect(guideText.indexOf('authoritative')).toBeLessThan(at[0]);
    expect(guideText.length).toBeGreaterThan(18_000);
    expect(guideText.length).toBeLessThan(24_000);
    const examples = guideText.slice(at[at.length - 1]);
    expect(examples.match(/^\d\. "/gm)).toHaveLength(6);
    for (const q of ['How do I email a video?', 'Find all my pictures with pink flowers and tag them', 'Delete all my duplicates'])
      expect(examples).toContain(`"${q}"`);
    for (const place of examples.match(/Go to ([a-z-]+)\./g) ?? []) expect(PLACE_IDS).toContain(place.slice(6, -1));
  });

  // A control the guide names in bold must be one the front end shows, or answers send users looking
  // for buttons that are not there. The front end's own text, the guide and the help aside.
  const frontEndSources: Record<string, string> = import.meta.glob(
    ['../src/**/*.svelte', '../src/**/*.ts', '!../src/ask/guide.ts', '!../src/ask/help.ts'],
    { query: '?raw', import: 'default', eager: true },
  );
  it('names in bold only labels the front end shows', () => {
    const files = Object.values(frontEndSources)
      .join('\n')
      .replace(/\\u2019/g, '’')
      .replace(/&amp;/g, '&');
    // Labels made from a number or a tag name, and auto tag names, are shown with their words around it.
    const made = ['Last 30 days', 'Picked ★', 'Move the other duplicates to the Trash…', 'Move all extra files to the Trash…', 'Found', 'Beach', '★ Picked', 'Filtered', 'A tag… ▾'];
    const missing = [...guideText.matchAll(/\*\*(.+?)\*\*/g)]
      .map((m) => m[1])
      .filter((label) => !made.includes(label) && !files.includes(label));
    expect(missing).toEqual([]);
  });

  it('stays under the service body limit at its largest', () => {
    const widest = '\u0001'.repeat(600); // six bytes each once written as JSON
    const roles = ['assistant', 'user', 'assistant', 'user', 'assistant', 'user', 'user'];
    const conversation = roles.map((role) => ({ role, text: widest, status: role === 'user' ? undefined : `Applied: ${'"'.repeat(300)}` }));
    const messages = prepareMessages(conversation);
    expect(messages).toHaveLength(6);
    const people = peopleNames(Array.from({ length: 80 }, (_, i) => ({ name: `${'😀'.repeat(39)}${String.fromCodePoint(0x1f600 + i)}`, count: i })));
    expect(people).toHaveLength(60);
    const body = requestBody({
      messages,
      language: 'en-GB',
      userAgent: 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15',
      tab: 'transfer',
      now: new Date(2026, 11, 31),
      settings: {
        viewerMode: 'popout', emailLimitMb: 500, recentDays: 3650, networkRescan: { on: true, minutes: 120 },
        analysis: { tags: false, faces: false },
        trips: { home: { lat: -33.868820123, lon: 151.209295123 }, confirmed: true, radiusKm: 4999.999, minNights: 365, stopKm: 499.999 },
      },
      people,
      photos: { picked: 123_456_789, pickedVideos: 123_456_789, chosen: true, chosenVideo: true, workingOn: 'picked' },
    });
    const bytes = new TextEncoder().encode(body).length;
    expect(bytes).toBeLessThan(65_536);
    expect(JSON.parse(body).context.guide).toBe(guideText);
  });
});
