// The JSON forms of the activity list that the "activity" event carries.
#pragma once

#include <string>

#include "core/activity_tracker.hpp"

namespace moxel::app {

// The whole snapshot: tasks, finished, eta_secs, now_ms.
std::string activity_snapshot_json(const core::ActivitySnapshot& snapshot);
// "[" running "," finished "]": what the feed compares from one second to the next.
std::string activity_lists_json(const core::ActivitySnapshot& snapshot);

}  // namespace moxel::app
