/*
 * Lists the words for the two list choices, picked by the argument's type alone; its value is
 * never read.
 */
#include "app/people/people_records.hpp"

#include <array>

namespace moxel::index {

std::span<const std::string_view> json_variants(FaceView) {
  static constexpr std::array<std::string_view, 3> kNames{"groups", "people", "hidden"};
  return kNames;
}

std::span<const std::string_view> json_variants(FaceOrder) {
  static constexpr std::array<std::string_view, 3> kNames{"best", "doubtful", "unchecked"};
  return kNames;
}

}  // namespace moxel::index
