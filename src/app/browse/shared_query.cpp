/*
 * Supplies the JSON words for SortOrder from a static array that outlives the returned span.
 */
#include "app/browse/shared_query.hpp"

#include <array>

namespace moxel::index {

std::span<const std::string_view> json_variants(SortOrder) {
  static constexpr std::array<std::string_view, 2> kNames{"newest", "oldest"};
  return kNames;
}

}  // namespace moxel::index
