// Saving the frame a paused video shows as a new photo beside the video: the viewer's Save frame
// button calls `saveShownFrame` with its video element.
import { saveVideoFrame } from '../api/commands';
import type { SavedFrame } from '../api/wire.generated';

export type { SavedFrame } from '../api/wire.generated';

export const FRAME_NOT_READY = 'The video is not ready yet; try again in a moment.';
export const FRAME_NOT_DRAWN = 'The frame could not be drawn.';

/** The frame on screen as JPEG bytes at the video's own picture size; null when nothing can be drawn. */
export async function drawShownFrame(video: HTMLVideoElement): Promise<Uint8Array | null> {
  const canvas = document.createElement('canvas');
  canvas.width = video.videoWidth;
  canvas.height = video.videoHeight;
  const context = canvas.getContext('2d');
  if (!context) return null;
  context.drawImage(video, 0, 0, canvas.width, canvas.height);
  const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/jpeg', 0.95));
  return blob ? new Uint8Array(await blob.arrayBuffer()) : null;
}

/** Sends the frame with the video's id and the time on screen (rounded milliseconds, at least 0). */
export async function saveShownFrame(video: HTMLVideoElement, videoId: number): Promise<SavedFrame> {
  if (video.readyState < 2 || !video.videoWidth || !video.videoHeight) throw new Error(FRAME_NOT_READY);
  const jpeg = await drawShownFrame(video);
  if (!jpeg) throw new Error(FRAME_NOT_DRAWN);
  const ms = Math.max(0, Math.round(video.currentTime * 1000));
  return saveVideoFrame(videoId, ms, jpeg);
}
