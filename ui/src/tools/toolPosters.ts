// Video posters for the pictures that tools show (duplicate sets, bursts): made in the page, as the
// grid makes its own, through one queue for every tool.
import { savePoster } from '../api/commands';
import { videoUrl } from '../api/media';
import type { PhotoRow } from '../api/records';
import { PosterQueue, videoPosterMaker } from '../browse/posterQueue';

const rows = new Map<number, PhotoRow>();
let queue: PosterQueue | null = null;

/** Makes and stores the poster of a video whose poster failed to load; true when one was made. */
export function requestToolPoster(item: PhotoRow): Promise<boolean> {
  rows.set(item.id, item);
  queue ??= new PosterQueue(
    videoPosterMaker(
      (id) => {
        const row = rows.get(id);
        return row ? videoUrl(row) : `/moxel/video/${id}`;
      },
      (id, bytes) => savePoster(id, bytes),
    ),
  );
  return queue.request(item.id);
}
