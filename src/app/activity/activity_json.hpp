// The "activity" event, whose payload is the whole snapshot (tasks, finished, eta_secs, now_ms), and
// the part of it the feed compares, in the records' JSON form.
#pragma once

#include <string>

#include "app/activity/activity_records.hpp"
#include "app/runtime/event_sink.hpp"
#include "core/activity_tracker.hpp"

namespace moxel::app {

inline constexpr EventKind<core::ActivitySnapshot> kActivityEvent{"activity"};

// "[" running "," finished "]": what the feed compares from one second to the next.
std::string activity_lists_json(const core::ActivitySnapshot& snapshot);

}  // namespace moxel::app
