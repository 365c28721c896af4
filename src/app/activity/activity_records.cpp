/*
 * Gives the JSON layer the names of the task kinds and states from tables built once, on first
 * use, so the returned spans stay valid.
 */
#include "app/activity/activity_records.hpp"

#include <array>

namespace moxel::core {

std::span<const std::string_view> json_variants(TaskKind) {
  static const auto kNames = json_variant_table<TaskKind, 14>(task_kind_name);
  return kNames;
}

std::span<const std::string_view> json_variants(TaskState) {
  static const auto kNames = json_variant_table<TaskState, 5>(task_state_name);
  return kNames;
}

}  // namespace moxel::core
