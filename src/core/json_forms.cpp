#include "core/json_forms.hpp"

namespace moxel::core {

std::span<const std::string_view> json_variants(MediaKind) {
  static const auto kNames = json_variant_table<MediaKind, 2>(media_kind_name);
  return kNames;
}

void write_json(JsonWriter& w, const Bounds& b) {
  w.object().field("south", b.south).field("west", b.west).field("north", b.north).field("east", b.east);
}

void read_json(JsonRecordReader& r, Bounds& b) {
  r.name("Bounds").field("south", b.south).field("west", b.west).field("north", b.north).field("east", b.east);
}

}  // namespace moxel::core
