// Video posters made in the page, one at a time, newest request first.
export type PosterOutcome = 'ok' | 'retry' | 'fail';
export type PosterMaker = (id: number) => Promise<PosterOutcome>;

const RETRY_WAITS_MS = [60_000, 600_000];

export class PosterQueue {
  private stack: number[] = [];
  private waiters = new Map<number, Array<(ok: boolean) => void>>();
  private working: number | null = null;
  private failed = new Set<number>();
  private retries = new Map<number, number>();
  private nextAttempt = new Map<number, number>();

  constructor(
    private make: PosterMaker,
    private now: () => number = Date.now,
  ) {}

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
    if (this.working !== null) return;
    const id = this.stack.pop();
    if (id === undefined) return;
    this.working = id;
    this.make(id)
      .catch((): PosterOutcome => 'fail')
      .then((outcome) => {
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

type FrameCallbackVideo = HTMLVideoElement & { requestVideoFrameCallback?: (callback: () => void) => number };

// How long a player that offers per-frame callbacks may take to present the frame it stands at.
const PRESENT_WAIT_MS = 1500;
// Draws of a wholly black picture before it counts as the video's own.
const BLACK_TRIES = 3;

/**
 * Resolves once the player has presented the frame it stands at. A seek's end only says that
 * frame is decoded: WebKitGTK draws a large frame into a canvas as black until it has presented it.
 */
function framePresented(video: FrameCallbackVideo): Promise<void> {
  const ask = video.requestVideoFrameCallback;
  if (!ask) return Promise.resolve();
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, PRESENT_WAIT_MS);
    ask.call(video, () => {
      clearTimeout(timer);
      resolve();
    });
  });
}

/** Whether every pixel of the canvas is black: what a player hands over for a frame it has not drawn yet. */
function wholeBlack(canvas: HTMLCanvasElement): boolean {
  const context = canvas.getContext('2d');
  if (!context) return false;
  const { data } = context.getImageData(0, 0, canvas.width, canvas.height);
  for (let i = 0; i < data.length; i += 4) if (data[i] > 2 || data[i + 1] > 2 || data[i + 2] > 2) return false;
  return true;
}

/** Makes a poster from the video itself and hands the JPEG bytes to `save`. */
export function videoPosterMaker(
  videoSrc: (id: number) => string,
  save: (id: number, bytes: Uint8Array) => Promise<unknown>,
): PosterMaker {
  return (id) =>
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
      video.muted = true;
      video.preload = 'metadata';
      video.crossOrigin = 'anonymous';
      video.onerror = () => finish('fail');
      let duration = 0;
      let blackDraws = 0;
      const frameAt = () => Math.min(1, duration / 2);
      video.onloadedmetadata = () => {
        duration = Number.isFinite(video.duration) ? video.duration : 0;
        video.currentTime = frameAt();
      };
      video.onseeked = async () => {
        if (settled) return;
        // A page that cannot decode the picture (an audio-only play of an HEVC clip) seeks fine but
        // has no frame: nothing is stored, so the placeholder stays and a page that can decode the
        // clip makes its poster.
        if (!hasFrame(video)) return finish('fail');
        await framePresented(video);
        if (settled) return;
        const scale = Math.min(1, 360 / Math.max(video.videoWidth, video.videoHeight, 1));
        const canvas = document.createElement('canvas');
        canvas.width = Math.max(1, Math.round(video.videoWidth * scale));
        canvas.height = Math.max(1, Math.round(video.videoHeight * scale));
        canvas.getContext('2d')?.drawImage(video, 0, 0, canvas.width, canvas.height);
        // A black picture may be a frame the player has not drawn yet: the frame a little later is
        // asked for and drawn again. One that stays black is the video's own.
        if (wholeBlack(canvas) && ++blackDraws < BLACK_TRIES) {
          video.currentTime = Math.min(duration, frameAt() + blackDraws * 0.05);
          return;
        }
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
