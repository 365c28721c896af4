/*
 * Writes the two task lists alone, so a new now_ms by itself does not change the text.
 */
#include "app/activity/activity_json.hpp"

#include "app/activity/activity_records.hpp"

namespace moxel::app {

std::string activity_lists_json(const core::ActivitySnapshot& snapshot) {
  return "[" + core::to_json(snapshot.tasks) + "," + core::to_json(snapshot.finished) + "]";
}

}  // namespace moxel::app
