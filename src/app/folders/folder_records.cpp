/*
 * Gives the JSON names of `FolderOrigin`.
 */
#include "app/folders/folder_records.hpp"

#include <array>

namespace moxel::app {

std::span<const std::string_view> json_variants(FolderOrigin) {
  // In enumerator order, 0 then 1; static because the returned span points here.
  static constexpr std::array<std::string_view, 2> kNames{"known", "further"};
  return kNames;
}

}  // namespace moxel::app
