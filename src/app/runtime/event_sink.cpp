#include "app/runtime/event_sink.hpp"

#include <algorithm>

namespace moxel::app {

bool is_back_end_event(std::string_view name) {
  return std::find(kEventNames.begin(), kEventNames.end(), name) != kEventNames.end();
}

void emit_disk_full_notice(EventSink& events, bool full) {
  core::JsonWriter w;
  w.begin_object();
  w.key("key");
  w.string("disk-full");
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

}  // namespace moxel::app
