// Drawing the frame a video element shows into a canvas. A player's seek or pause only says that
// frame is decoded: WebKitGTK hands a canvas a large frame (or any frame, on a busy machine) as a
// black picture until it has presented it, and a poster or a saved frame made then is black.

type FrameCallbackVideo = HTMLVideoElement & { requestVideoFrameCallback?: (callback: () => void) => number };

// How long a player that offers per-frame callbacks may take to present the frame it stands at.
const PRESENT_WAIT_MS = 1500;
// Draws of a wholly black picture before the frame counts as not drawn, and the wait between them.
const DRAW_TRIES = 6;
const REDRAW_WAIT_MS = 500;

/** Resolves once the player presents a frame, or after `ms` (at once where it cannot say). */
function framePresented(video: FrameCallbackVideo, ms: number): Promise<void> {
  const ask = video.requestVideoFrameCallback;
  if (!ask) return Promise.resolve();
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, ms);
    ask.call(video, () => {
      clearTimeout(timer);
      resolve();
    });
  });
}

/** Whether every pixel of the canvas is black. */
function wholeBlack(context: CanvasRenderingContext2D, width: number, height: number): boolean {
  const { data } = context.getImageData(0, 0, width, height);
  for (let i = 0; i < data.length; i += 4) if (data[i] > 2 || data[i + 1] > 2 || data[i + 2] > 2) return false;
  return true;
}

/** What drawing a shown frame came to: a picture, one that stayed wholly black, or no longer wanted. */
export type DrawnFrame = 'picture' | 'black' | 'stopped';

/**
 * Draws the frame `video` stands at over the whole of `canvas`, once the player has presented it,
 * and again a little later while the picture comes out wholly black (where it stands: another
 * seek would start the wait over). A picture still black after every try may be a black frame
 * indeed, or one the player never handed over: the caller decides what it is worth.
 */
export async function drawShownFrame(video: HTMLVideoElement, canvas: HTMLCanvasElement, stopped: () => boolean = () => false): Promise<DrawnFrame> {
  const context = canvas.getContext('2d');
  if (!context) return 'stopped';
  for (let draw = 0; draw < DRAW_TRIES; draw++) {
    await framePresented(video, draw === 0 ? PRESENT_WAIT_MS : REDRAW_WAIT_MS);
    if (stopped()) return 'stopped';
    context.drawImage(video, 0, 0, canvas.width, canvas.height);
    if (!wholeBlack(context, canvas.width, canvas.height)) return 'picture';
  }
  return 'black';
}
