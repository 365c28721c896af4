#include "app/mosaic/mosaic_records.hpp"

namespace moxel::app {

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
