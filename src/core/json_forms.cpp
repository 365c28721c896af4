/*
 * Builds the table of media kind names on the first call and keeps it.
 */
#include "core/json_forms.hpp"

namespace moxel::core {

std::span<const std::string_view> json_variants(MediaKind) {
  static const auto kNames = json_variant_table<MediaKind, 2>(media_kind_name);
  return kNames;
}

}  // namespace moxel::core
