// An in-memory library answering the Browse commands, for routed tests.

const DAY = 86_400;
const NEWEST = Date.UTC(2024, 5, 30, 12) / 1000;

/** `count` items, `perDay` a day, newest first; ids 1…count, the highest id newest. */
export function makeLibrary(count, { perDay = 50, videosEvery = 0, folders = [{ id: 1, path: '/home/me/Pictures', count, feeds_master: false }] } = {}) {
  const picks = [];
  const hidden = new Set();
  let showHidden = false;

  const idAt = (order, position) => (order === 'oldest' ? position + 1 : count - position);
  const dayOf = (id) => Math.floor((count - id) / perDay);
  const row = (id) => {
    const video = videosEvery > 0 && id % videosEvery === 0;
    const taken = NEWEST - dayOf(id) * DAY - ((count - id) % perDay) * 60;
    return {
      id, folder_id: 1, path: `/home/me/Pictures/IMG_${String(id).padStart(6, '0')}.${video ? 'mp4' : 'jpg'}`,
      size: 1_000_000 + id, mtime: 1_700_000_000, width: 4000, height: 3000, taken_at: taken, camera: 'Pixel 7',
      gps_lat: null, gps_lon: null, missing: false, kind: video ? 'video' : 'photo', duration_ms: video ? 83_000 : null,
    };
  };
  const within = (args) => Math.min(count, args.maxId ?? count);
  const dayKey = (d) => new Date((NEWEST - d * DAY) * 1000).toISOString().slice(0, 10);

  const commands = {
    is_saver_mode: () => false,
    set_window_menu: () => false,
    list_folders: () => folders,
    start_scan: () => null,
    set_show_hidden: (a) => void (showHidden = a.on),
    set_network_rescan: () => null,
    get_analysis_options: () => ({ tags: true, faces: true }),
    analysis_status: () => ({ models: 'ready', model_done: 0, model_total: 0, done: 0, total: 0, paused: false, error: null }),
    people_status: () => ({ models: 'ready', model_done: 0, model_total: 0, done: 0, total: 0, paused: false, rev: 0, error: null }),
    duplicate_status: () => ({ done: 0, total: 0, groups: 0, extra_files: 0, extra_bytes: 0, hidden: 0, paused: false, held: false }),
    activity_snapshot: () => ({ tasks: [], finished: [], eta_secs: null, now_ms: Date.now() }),
    photos_library_available: () => false,
    undo_state: () => ({ undo: null, redo: null }),
    max_photo_id: () => (count > 0 ? count : null),
    count_photos: (a) => within(a),
    list_day_groups: (a) => {
      const n = within(a);
      const groups = [];
      for (let first = 0; first < n; first += perDay) {
        groups.push({ day: dayKey(groups.length), count: Math.min(perDay, n - first), first_index: first });
      }
      return a.order === 'oldest' ? groups.reverse().reduce((acc, g) => {
        const first_index = acc.length ? acc.at(-1).first_index + acc.at(-1).count : 0;
        acc.push({ ...g, first_index });
        return acc;
      }, []) : groups;
    },
    list_photos: (a) => {
      const n = within(a);
      const out = [];
      const limit = Math.max(1, Math.min(1000, a.limit));
      for (let p = Math.max(0, a.offset); p < Math.min(n, a.offset + limit); p++) out.push(row(idAt(a.order, p)));
      return out;
    },
    photo_position: (a) => (a.id >= 1 && a.id <= within(a) ? (a.order === 'oldest' ? a.id - 1 : count - a.id) : null),
    pick_ids: () => [...picks],
    pick_photo: (a) => {
      const i = picks.indexOf(a.id);
      if (a.picked && i < 0) picks.push(a.id);
      if (!a.picked && i >= 0) picks.splice(i, 1);
    },
    pick_many: (a) => a.ids.forEach((id) => picks.includes(id) || picks.push(id)),
    pick_all_matching: (a) => {
      for (let p = 0; p < within(a); p++) if (!picks.includes(idAt(a.order, p))) picks.push(idAt(a.order, p));
    },
    clear_picks: () => void picks.splice(0),
    hidden_among: (a) => a.ids.filter((id) => hidden.has(id)),
    set_user_tag_filter: () => null,
    undo: () => null,
    redo: () => null,
    open_viewer_window: () => null,
  };
  return { commands, picks, hidden, row, isShowingHidden: () => showHidden };
}
