// What a page in one of the program's real windows shows, as that window's WebKit lays it out. A
// debug build runs the script of MOXEL_WINDOW_WATCH in each page of its windows, and WebKit writes
// the pages' console to the program's standard error; the script below writes a line there whenever the page's
// ready mark, a watched element's place or a press the page received changes. A window test then
// clicks where the window draws a control, waits for what the page says it did, and measures the
// window's own layout, where a page in Chromium would have its own.
import { writeFileSync } from 'node:fs';
import { createInterface } from 'node:readline';

const MARK = 'moxel-watch ';

// Runs in the page. `WATCHED` maps a name to { css, text?, pseudo? }: the first element matching
// `css` whose text or accessible name is `text`, measured at each frame the page draws.
const PAGE_SCRIPT = `
(() => {
  const from = new URLSearchParams(location.search).get('viewer') === '1' ? 'viewer' : 'main';
  const say = (record) => console.log(${JSON.stringify(MARK)} + JSON.stringify({ from, ...record }));
  const nameOf = (e) => (e.getAttribute('aria-label') || e.textContent || '').trim();
  const find = (w) => [...document.querySelectorAll(w.css)].find((e) => w.text === undefined || nameOf(e) === w.text) ?? null;
  const boxOf = (e) => {
    const r = e.getBoundingClientRect();
    if (r.width === 0 && r.height === 0) return null;
    const box = { x: Math.round(r.x), y: Math.round(r.y), width: Math.round(r.width), height: Math.round(r.height) };
    const text = e.innerText?.trim();
    if (text) box.text = text.slice(0, 200);
    if (e instanceof HTMLInputElement) {
      // The width the input's hint needs, in the font the window draws it with.
      const style = getComputedStyle(e, '::placeholder');
      const context = document.createElement('canvas').getContext('2d');
      context.font = style.font || \`\${style.fontSize} \${style.fontFamily}\`;
      const inner = getComputedStyle(e);
      box.hint = { needs: Math.ceil(context.measureText(e.placeholder).width), room: e.clientWidth - parseFloat(inner.paddingLeft) - parseFloat(inner.paddingRight) };
    }
    if (e instanceof HTMLMediaElement)
      Object.assign(box, {
        duration: Number.isFinite(e.duration) ? e.duration : String(e.duration),
        readyState: e.readyState,
        networkState: e.networkState,
        paused: e.paused,
        ended: e.ended,
        at: Math.round(e.currentTime * 10) / 10,
        error: e.error?.code ?? null,
      });
    if (e instanceof HTMLVideoElement) box.videoWidth = e.videoWidth;
    // The page's own mark on an element, where it sets one.
    if (e.dataset.ready !== undefined) box.ready = e.dataset.ready;
    // Where the words of a label start, beside its control.
    const words = [...e.childNodes].find((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim());
    if (e instanceof HTMLLabelElement && words) {
      const range = document.createRange();
      range.selectNodeContents(words);
      box.wordsX = Math.round(range.getBoundingClientRect().x);
    }
    return box;
  };
  let last = '';
  const look = () => {
    const boxes = {};
    for (const [name, w] of Object.entries(WATCHED)) {
      const e = find(w);
      boxes[name] = e ? boxOf(e) : null;
    }
    const record = { kind: 'page', ready: document.documentElement.dataset.ready ?? null, width: innerWidth, height: innerHeight, boxes };
    const text = JSON.stringify(record);
    if (text !== last) say(record);
    last = text;
    requestAnimationFrame(look);
  };
  for (const type of ['pointerdown', 'click'])
    addEventListener(type, (e) => say({ kind: type, x: Math.round(e.clientX), y: Math.round(e.clientY), trusted: e.isTrusted, target: e.target.outerHTML?.slice(0, 120) ?? String(e.target) }), true);
  // What a video element tells its player's controls, in the order it tells it.
  for (const type of ['loadstart', 'durationchange', 'loadedmetadata', 'loadeddata', 'canplay', 'canplaythrough', 'playing', 'waiting', 'stalled', 'suspend', 'progress', 'emptied', 'abort', 'error', 'pause', 'ended', 'seeking', 'seeked'])
    addEventListener(
      type,
      (e) => {
        const v = e.target;
        if (!(v instanceof HTMLVideoElement)) return;
        say({ kind: 'media', type, readyState: v.readyState, networkState: v.networkState, played: v.played.length, at: Math.round(v.currentTime * 100) / 100, src: v.currentSrc.split('/moxel/')[1] ?? v.currentSrc });
      },
      true,
    );
  addEventListener('keydown', (e) => say({ kind: 'keydown', key: e.key, trusted: e.isTrusted, target: e.target.outerHTML?.slice(0, 120) ?? String(e.target) }), true);
  say({ kind: 'loaded', url: location.pathname + location.search.replace(/token=[^&]*/, 'token=…') });
  requestAnimationFrame(look);
})();
`;

/** Writes the page script watching `watched` ({ name: { css, text? } }) to `file`; answers the file. */
export function writeWatch(file, watched) {
  writeFileSync(file, `const WATCHED = ${JSON.stringify(watched)};\n${PAGE_SCRIPT}`);
  return file;
}

/**
 * Reads the records a window's pages write on `output` (the program's standard error). Answers { latest, until, said }:
 * the pages' records, newest last, are in `said`.
 */
export function readWatch(output) {
  const said = [];
  const waiters = new Set();
  createInterface({ input: output }).on('line', (line) => {
    const at = line.indexOf(MARK);
    if (at < 0) return;
    let record;
    try {
      record = JSON.parse(line.slice(at + MARK.length));
    } catch {
      return;
    }
    said.push(record);
    for (const waiter of [...waiters]) waiter(record);
  });
  /** The last page record of the window `from` ("main" or "viewer"). */
  const latest = (from = 'main') => [...said].reverse().find((r) => r.kind === 'page' && r.from === from) ?? null;
  /**
   * Waits for a record `test` takes: among those said from the index `since` on, else the latest
   * page records, else the next to come; answers it.
   */
  const until = (test, what, { since = null, ms = 60_000 } = {}) =>
    new Promise((resolve, reject) => {
      const earlier = since === null ? [latest('main'), latest('viewer')].filter(Boolean) : said.slice(since);
      const now = earlier.find(test);
      if (now) return resolve(now);
      const timer = setTimeout(() => {
        waiters.delete(waiter);
        reject(new Error(`the window's page never showed ${what}; it last said: ${JSON.stringify(said.slice(-4))}`));
      }, ms);
      const waiter = (record) => {
        if (!test(record)) return;
        clearTimeout(timer);
        waiters.delete(waiter);
        resolve(record);
      };
      waiters.add(waiter);
    });
  return { latest, until, said };
}
