// Moving a video player to a time, and knowing when it stands there. A player answers
// `currentTime` with the time it was asked for at once, while the picture is still the old one;
// asked from the end of a video while paused, WebKitGTK's starts the seek and never finishes it.
// Only a seek that finished, at the time asked, with the frame there decoded, counts as landed.

/** How long one try waits for the player to finish its seek. */
export const SEEK_WAIT_MS = 4000;
/** Tries before the viewer says the player did not move. */
export const SEEK_TRIES = 3;

/** The part of a video element a seek uses. */
export interface SeekablePlayer {
  currentTime: number;
  muted: boolean;
  readonly paused: boolean;
  readonly ended: boolean;
  readonly seeking: boolean;
  readonly readyState: number;
  pause(): void;
  play(): Promise<void>;
  addEventListener(type: string, listener: () => void): void;
  removeEventListener(type: string, listener: () => void): void;
}

// HTMLMediaElement.HAVE_CURRENT_DATA: the frame at the current position is decoded.
const HAVE_CURRENT_DATA = 2;

/** Whether the player stands at `time` (within `slack` seconds) with its frame decoded. */
export function standsAt(player: SeekablePlayer, time: number, slack: number): boolean {
  return !player.seeking && player.readyState >= HAVE_CURRENT_DATA && Math.abs(player.currentTime - time) <= slack;
}

/** Resolves once the player reports a finished seek with its frame in, or after `ms`. */
function settled(player: SeekablePlayer, ms: number): Promise<void> {
  return new Promise((resolve) => {
    const events = ['seeked', 'loadeddata', 'canplay'];
    const check = () => {
      if (player.seeking || player.readyState < HAVE_CURRENT_DATA) return;
      done();
    };
    const done = () => {
      clearTimeout(timer);
      for (const type of events) player.removeEventListener(type, check);
      resolve();
    };
    const timer = setTimeout(done, ms);
    for (const type of events) player.addEventListener(type, check);
  });
}

/**
 * Takes a player off the end of its video: started again, it goes back to the start as every
 * player does, and from there WebKitGTK's moves where it is asked. Answers once it plays, or after
 * `ms`; whether it started or not, the seek that follows says whether it moved.
 */
async function leaveTheEnd(player: SeekablePlayer, ms: number): Promise<void> {
  const playing = new Promise<void>((resolve) => {
    const done = () => {
      clearTimeout(timer);
      player.removeEventListener('playing', done);
      resolve();
    };
    const timer = setTimeout(done, ms);
    player.addEventListener('playing', done);
  });
  // Heard, the start of the video would sound for a moment.
  const muted = player.muted;
  player.muted = true;
  const started = await player.play().then(
    () => true,
    () => false,
  );
  if (started) await playing;
  player.pause();
  player.muted = muted;
}

/**
 * Moves `player` to `time`, paused, and answers whether it stands there (within `slack`) with that
 * frame decoded. A player that ended is started and paused before it is asked to move; a seek that
 * does not land is asked again the same way.
 */
export async function seekPlayer(player: SeekablePlayer, time: number, slack: number, waitMs = SEEK_WAIT_MS, tries = SEEK_TRIES): Promise<boolean> {
  for (let attempt = 0; attempt < tries; attempt++) {
    if (player.ended || attempt > 0) await leaveTheEnd(player, waitMs);
    if (!player.paused) player.pause();
    player.currentTime = time;
    await settled(player, waitMs);
    if (standsAt(player, time, slack)) return true;
  }
  return false;
}
