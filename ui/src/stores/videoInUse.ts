// Whether a viewer of this page is showing a video. While one is, the page makes no posters from
// hidden videos of its own: in WebKitGTK a hidden video loading beside the viewer's stalled the
// viewer's video for good, and under the viewer nobody sees the grid the posters are for.

export interface VideoUse {
  inUse(): boolean;
  /** Calls `listener` whenever the answer of inUse() changes; answers the call that stops it. */
  onChange(listener: () => void): () => void;
}

let holders = 0;
const changes = new EventTarget();

function tell(): void {
  changes.dispatchEvent(new Event('change'));
}

/** Marks a video shown until the answered call; calling it again does nothing. */
export function holdForVideo(): () => void {
  holders++;
  if (holders === 1) tell();
  let released = false;
  return () => {
    if (released) return;
    released = true;
    holders--;
    if (holders === 0) tell();
  };
}

export const pageVideoUse: VideoUse = {
  inUse: () => holders > 0,
  onChange(listener) {
    changes.addEventListener('change', listener);
    return () => changes.removeEventListener('change', listener);
  },
};
