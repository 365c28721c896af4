/*
 * Gives the mosaic records what their JSON needs beyond plain field lists: the tile source words,
 * in the same order as the enumerators, and a reader in which only BuiltInfo's last three fields
 * may be absent.
 */
#include "app/mosaic/mosaic_records.hpp"

#include <array>

namespace moxel::app {

std::span<const std::string_view> json_variants(TileSource) {
  static constexpr std::array<std::string_view, 4> kNames{"library", "picked", "browse", "tag"};
  return kNames;
}

void read_json(core::JsonRecordReader& r, BuiltInfo& info) {
  r.name("BuiltInfo")
      .field("key", info.key)
      .field("width", info.width)
      .field("height", info.height)
      .field("dpi", info.dpi)
      .field("levels", info.levels)
      .defaulted("built_at", info.built_at)
      .defaulted("cols", info.cols)
      .defaulted("rows", info.rows);
}

}  // namespace moxel::app
