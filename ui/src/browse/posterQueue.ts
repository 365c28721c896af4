// Video posters made in the page, one at a time, newest request first, and none while a viewer
// of the page shows a video.
import { pageVideoUse, type VideoUse } from '../stores/videoInUse';
import { drawShownFrame } from '../widgets/videoFrame';

/** How a making ended; 'stopped' when it was told to stop, which leaves the poster to make later. */
export type PosterOutcome = 'ok' | 'retry' | 'fail' | 'stopped';
export type PosterMaker = (id: number, stop: AbortSignal) => Promise<PosterOutcome>;

const RETRY_WAITS_MS = [60_000, 600_000];

export class PosterQueue {
  private stack: number[] = [];
  private waiters = new Map<number, Array<(ok: boolean) => void>>();
  private working: number | null = null;
  private failed = new Set<number>();
  private retries = new Map<number, number>();
  private nextAttempt = new Map<number, number>();
  private stopWork: AbortController | null = null;
  private closed = false;
  private unwatch: () => void;

  constructor(
    private make: PosterMaker,
    private now: () => number = Date.now,
    private videoUse: VideoUse = pageVideoUse,
  ) {
    this.unwatch = videoUse.onChange(() => {
      if (videoUse.inUse()) this.stopWork?.abort();
      else this.pump();
    });
  }

  /** Stops the making under way and follows the page's videos no more: nobody is shown the posters. */
  close(): void {
    this.closed = true;
    this.unwatch();
    this.stopWork?.abort();
    for (const id of this.stack.splice(0)) this.tell(id, false);
  }

  /** Asks for a poster; resolves true when one was made. */
  request(id: number): Promise<boolean> {
    if (this.failed.has(id) || (this.nextAttempt.get(id) ?? 0) > this.now()) return Promise.resolve(false);
    return new Promise((resolve) => {
      const list = this.waiters.get(id) ?? [];
      list.push(resolve);
      this.waiters.set(id, list);
      if (this.working !== id && !this.stack.includes(id)) this.stack.push(id);
      this.pump();
    });
  }

  retryIn(id: number): number | null {
    if (this.failed.has(id)) return null;
    const at = this.nextAttempt.get(id);
    return at === undefined ? null : Math.max(0, at - this.now());
  }

  cancel(id: number): void {
    const i = this.stack.indexOf(id);
    if (i < 0) return;
    this.stack.splice(i, 1);
    this.tell(id, false);
  }

  /** Ids waiting in the queue (not the one being made). */
  queued(): number[] {
    return [...this.stack];
  }

  private tell(id: number, ok: boolean): void {
    const list = this.waiters.get(id) ?? [];
    this.waiters.delete(id);
    for (const w of list) w(ok);
  }

  private pump(): void {
    if (this.working !== null || this.closed || this.videoUse.inUse()) return;
    const id = this.stack.pop();
    if (id === undefined) return;
    this.working = id;
    const stop = new AbortController();
    this.stopWork = stop;
    this.make(id, stop.signal)
      .catch((): PosterOutcome => 'fail')
      .then((outcome) => {
        this.stopWork = null;
        if (outcome === 'stopped') {
          this.working = null;
          if (this.closed) return this.tell(id, false);
          // Made later, when no video is shown; whoever waits for it goes on waiting.
          if (!this.stack.includes(id)) this.stack.push(id);
          this.pump();
          return;
        }
        if (outcome === 'ok') {
          this.retries.delete(id);
          this.nextAttempt.delete(id);
        } else if (outcome === 'retry') {
          const count = (this.retries.get(id) ?? 0) + 1;
          this.retries.set(id, count);
          if (count > RETRY_WAITS_MS.length) this.failed.add(id);
          else this.nextAttempt.set(id, this.now() + RETRY_WAITS_MS[count - 1]);
        } else {
          this.failed.add(id);
        }
        this.working = null;
        this.tell(id, outcome === 'ok');
        this.pump();
      });
  }
}

// HTMLMediaElement.HAVE_CURRENT_DATA: the frame at the current time is there.
const HAVE_CURRENT_DATA = 2;

/** Whether the element holds a decoded frame of real size to draw. */
function hasFrame(video: Pick<HTMLVideoElement, 'readyState' | 'videoWidth' | 'videoHeight'>): boolean {
  return video.readyState >= HAVE_CURRENT_DATA && video.videoWidth > 0 && video.videoHeight > 0;
}

/** Makes a poster from the video itself and hands the JPEG bytes to `save`. */
export function videoPosterMaker(
  videoSrc: (id: number) => string,
  save: (id: number, bytes: Uint8Array) => Promise<unknown>,
): PosterMaker {
  return (id, stop) =>
    new Promise<PosterOutcome>((resolve) => {
      const video = document.createElement('video');
      let settled = false;
      const finish = (outcome: PosterOutcome) => {
        if (settled) return;
        settled = true;
        clearTimeout(timer);
        video.removeAttribute('src');
        video.load();
        video.remove();
        resolve(outcome);
      };
      const timer = setTimeout(() => finish('retry'), 8000);
      stop.addEventListener('abort', () => finish('stopped'), { once: true });
      video.muted = true;
      video.preload = 'metadata';
      video.crossOrigin = 'anonymous';
      video.onerror = () => finish('fail');
      video.onloadedmetadata = () => {
        const duration = Number.isFinite(video.duration) ? video.duration : 0;
        video.currentTime = Math.min(1, duration / 2);
      };
      video.onseeked = async () => {
        if (settled) return;
        // A page that cannot decode the picture (an audio-only play of an HEVC clip) seeks fine but
        // has no frame: nothing is stored, so the placeholder stays and a page that can decode the
        // clip makes its poster.
        if (!hasFrame(video)) return finish('fail');
        const scale = Math.min(1, 360 / Math.max(video.videoWidth, video.videoHeight, 1));
        const canvas = document.createElement('canvas');
        canvas.width = Math.max(1, Math.round(video.videoWidth * scale));
        canvas.height = Math.max(1, Math.round(video.videoHeight * scale));
        // A picture that stayed black is no poster: it is made again later, like one that timed out.
        const drawn = await drawShownFrame(video, canvas, () => settled);
        if (settled) return;
        if (drawn !== 'picture') return finish('retry');
        canvas.toBlob(
          (blob) => {
            if (!blob) return finish('fail');
            blob
              .arrayBuffer()
              .then((buf) => save(id, new Uint8Array(buf)))
              .then(
                () => finish('ok'),
                () => finish('fail'),
              );
          },
          'image/jpeg',
          0.8,
        );
      };
      // In the page, though out of sight: WebKitGTK hands a canvas only the pictures of a video it
      // lays out; one outside the page draws black, though it reports its size and a frame ready.
      video.setAttribute('aria-hidden', 'true');
      video.style.cssText = 'position:fixed;left:-10000px;top:0;width:360px;height:240px;pointer-events:none';
      document.body.append(video);
      video.src = videoSrc(id);
    });
}
