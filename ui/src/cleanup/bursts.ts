// The Bursts tool's choices: the frame kept of each burst and the frames that would be hidden.
import type { Burst } from '../api/cleanup';

export type KeptFrames = ReadonlyMap<number, number>;  // first frame's id → the frame kept

export const burstKey = (burst: Burst) => burst.photos[0]?.id ?? 0;

export function keptFrame(burst: Burst, kept: KeptFrames): number {
  return kept.get(burstKey(burst)) ?? burst.best;
}

export function framesToHide(bursts: Burst[], kept: KeptFrames): number[] {
  const ids: number[] = [];
  for (const burst of bursts) {
    const keep = keptFrame(burst, kept);
    for (const frame of burst.photos) if (frame.id !== keep) ids.push(frame.id);
  }
  return ids;
}
