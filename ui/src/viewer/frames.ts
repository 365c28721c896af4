// Frame arithmetic of the video player: the frame rate estimated from presented frames, frame
// numbers, one-frame steps and the position text.
import { groupDigits } from '../format/format';

export const DEFAULT_RATE = 30;
export const RATE_WINDOW = 40;
export const STANDARD_RATES = [23.976, 24, 25, 29.97, 30, 47.952, 48, 50, 59.94, 60];

/** The rate from the last frame intervals (seconds): their median, snapped to a standard rate within 1 %. */
export function estimateRate(intervals: readonly number[]): number {
  const kept = intervals.filter((d) => d > 0 && d < 0.2).sort((a, b) => a - b);
  if (kept.length < 3) return DEFAULT_RATE;
  const r = 1 / kept[Math.floor(kept.length / 2)];
  let best = STANDARD_RATES[0];
  for (const s of STANDARD_RATES) if (Math.abs(s - r) < Math.abs(best - r)) best = s;
  if (Math.abs(best - r) < best * 0.01) return best;
  return Math.round(r * 100) / 100;
}

export function frameOf(time: number, rate: number): number {
  return Math.max(0, Math.floor(time * rate + 0.001));
}

/**
 * The length of a video in seconds: the player's, and while the player knows none (WebKitGTK's can
 * say NaN or Infinity for a clip it plays), the one the library read from the file.
 */
export function videoLength(playerDuration: number, libraryMs: number | null | undefined): number {
  if (Number.isFinite(playerDuration)) return playerDuration;
  return libraryMs != null && libraryMs > 0 ? libraryMs / 1000 : playerDuration;
}

/** Where one frame step goes: the middle of the next or previous frame, kept to the last frame. */
export function frameStepTime(time: number, by: -1 | 1, rate: number, duration: number): number {
  let target = Math.max(0, frameOf(time, rate) + by);
  if (Number.isFinite(duration)) target = Math.min(target, Math.max(0, Math.ceil(duration * rate) - 1));
  return (target + 0.5) / rate;
}

/** One second forward or back, kept within the video. */
export function secondStepTime(time: number, by: -1 | 1, duration: number): number {
  const end = Number.isFinite(duration) ? duration : Infinity;
  return Math.min(end, Math.max(0, time + by));
}

const pad = (n: number, width: number) => String(n).padStart(width, '0');

/** "1:05.250 · frame 1,957"; hours and two-digit minutes in front from one hour on. */
export function positionText(time: number, rate: number): string {
  const ms = Math.max(0, Math.round(time * 1000));
  const h = Math.floor(ms / 3_600_000);
  const m = Math.floor((ms % 3_600_000) / 60_000);
  const s = Math.floor((ms % 60_000) / 1000);
  const clock = h > 0 ? `${h}:${pad(m, 2)}:${pad(s, 2)}.${pad(ms % 1000, 3)}` : `${m}:${pad(s, 2)}.${pad(ms % 1000, 3)}`;
  return `${clock} · frame ${groupDigits(frameOf(time, rate))}`;
}

/** The rate estimate of one video: intervals of the last presented frames, kept while playing. */
export class RateMeter {
  private intervals: number[] = [];
  private last: number | null = null;
  rate = DEFAULT_RATE;

  /** A presented frame's media time while playing. */
  frame(mediaTime: number): number {
    if (this.last !== null) {
      this.intervals.push(mediaTime - this.last);
      if (this.intervals.length > RATE_WINDOW) this.intervals.shift();
      if (this.intervals.length >= 1) this.rate = estimateRate(this.intervals);
    }
    this.last = mediaTime;
    return this.rate;
  }

  /** Playing stopped or jumped: the next frame starts a new interval. */
  gap(): void {
    this.last = null;
  }
}

/** The pick button's box: the top-left corner of the picture as drawn, and its scale. */
export function pickBox(
  overlay: { width: number; height: number },
  picture: { width: number; height: number } | null,
): { left: number; top: number; scale: number } {
  if (!picture || picture.width <= 0 || picture.height <= 0) return { left: 0, top: 0, scale: 1 };
  const s = Math.min(overlay.width / picture.width, overlay.height / picture.height);
  return {
    left: Math.max(0, (overlay.width - picture.width * s) / 2),
    top: Math.max(0, (overlay.height - picture.height * s) / 2),
    scale: Math.min(5, Math.max(1, (Math.min(picture.width, picture.height) * s) / 180)),
  };
}

/**
 * The corner a video's own player keeps at the top left of the video for a button of its own:
 * WebKitGTK draws its full-screen button there, where Chromium draws none.
 */
export const PLAYER_CORNER = { width: 56, height: 40 };

/**
 * Where the pick button stands: 8 px inside the picture's top left corner, moved beside the
 * player's own corner (`corner`) over a video whose picture reaches into it, so the two never
 * overlap (a wide video in a narrow window fills it from side to side).
 */
export function pickAt(box: { left: number; top: number }, corner: { width: number; height: number } | null = null): { left: number; top: number } {
  const left = box.left + 8, top = box.top + 8;
  if (corner && left < corner.width && top < corner.height) return { left: corner.width + 8, top };
  return { left, top };
}

/**
 * Where the caption (12 px from the top and left) starts so that nothing drawn over the picture
 * covers it: beside the pick button, drawn at the picture's corner and scaled up, and beside the
 * player's own corner (`corner`, at the video's top left) when a video is shown.
 */
export function captionLeft(
  box: { left: number; top: number; scale: number },
  pick: { width: number; height: number } | null,
  caption: { width: number; height: number },
  corner: { width: number; height: number } | null = null,
): number {
  const taken: Array<{ left: number; top: number; right: number; bottom: number }> = [];
  if (corner) taken.push({ left: 0, top: 0, right: corner.width, bottom: corner.height });
  if (pick) {
    const { left, top } = pickAt(box, corner);
    taken.push({ left, top, right: left + pick.width * box.scale, bottom: top + pick.height * box.scale });
  }
  let at = 12;
  for (const area of taken.sort((a, b) => a.left - b.left)) {
    const meets = area.left < at + caption.width && area.right > at && area.top < 12 + caption.height && area.bottom > 12;
    if (meets) at = Math.round(area.right + 10);
  }
  return at;
}

/** The positions read around `index`: index − 6 … index + 6, inside the listing. */
export function pageWindow(index: number, total: number): { from: number; to: number } {
  return { from: Math.max(0, index - 6), to: Math.min(total, index + 7) };
}

/** The neighbours preloaded, the farthest first. */
export function preloadOrder(index: number, total: number): number[] {
  const out: number[] = [];
  for (let d = 3; d >= 1; d--) for (const p of [index + d, index - d]) if (p >= 0 && p < total) out.push(p);
  return out;
}
