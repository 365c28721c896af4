/*
 * Builds event payloads and activity updates from plain counts and flags, keeping no state between
 * calls. Mail progress takes both paths: the tracker first, then the sink under its own event
 * name.
 */
#include "app/shell/events.hpp"

#include <algorithm>

#include "app/shell/activity_feed.hpp"
#include "core/json_writer.hpp"

namespace moxel::app {

bool is_back_end_event(std::string_view name) {
  return std::find(kEventNames.begin(), kEventNames.end(), name) != kEventNames.end();
}

void emit_disk_full_notice(EventSink& events, bool full) {
  core::JsonWriter w;
  w.begin_object();
  w.key("key");
  w.string("disk-full");
  // A withdrawal carries the key alone, the same one the notice was sent with.
  if (full) {
    w.key("kind");
    w.string("problem");
    w.key("text");
    w.string(
        "The disk that holds Moxel's data is full, so thumbnails and analysis results can't be saved. Moxel "
        "waits and goes on by itself once there is free space again.");
  }
  w.end_object();
  events.emit(full ? "notice" : "notice-clear", w.take());
}

std::string step_progress_json(StepProgress progress) {
  return core::to_json(progress);
}

core::ActivityUpdate counted_activity_update(core::TaskKind kind, std::int64_t done, std::int64_t total, bool paused) {
  core::ActivityUpdate update;
  update.kind = kind;
  // Signs are checked before the casts, since a negative count would wrap to a huge unsigned one.
  // With done 7 and total 5 the update says 5 of 5, Done; done 3 and total -1 give 0 of 0, also
  // Done, even when `paused` is set.
  const std::uint64_t all = total < 0 ? 0 : static_cast<std::uint64_t>(total);
  const std::uint64_t finished = done < 0 ? 0 : std::min(static_cast<std::uint64_t>(done), all);
  update.total = all;
  update.done = finished;
  update.state = finished < all ? (paused ? core::TaskState::Paused : core::TaskState::Running) : core::TaskState::Done;
  return update;
}

void emit_mail_progress(EventSink& events, core::ActivityTracker& tracker, StepProgress progress) {
  core::ActivityUpdate update;
  update.kind = core::TaskKind::Email;
  update.total = progress.total;
  update.done = progress.done;
  // The attachments made are not the mail sent: the sender finishes the task once the exchange
  // with the server has ended, however it ended.
  update.state = core::TaskState::Running;
  apply_activity_events(tracker, {update});
  events.emit("mail-progress", step_progress_json(progress));
}

}  // namespace moxel::app
