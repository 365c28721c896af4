#include "app/browse/shared_query.hpp"

#include <array>

namespace moxel::index {

std::span<const std::string_view> json_variants(SortOrder) {
  static constexpr std::array<std::string_view, 2> kNames{"newest", "oldest"};
  return kNames;
}

void write_json(core::JsonWriter& w, const PhotoRow& row) {
  w.object()
      .field("id", row.id)
      .field("folder_id", row.folder_id)
      .field("path", row.path)
      .field("size", row.size)
      .field("mtime", row.mtime)
      .field("width", row.width)
      .field("height", row.height)
      .field("taken_at", row.taken_at)
      .field("camera", row.camera)
      .field("gps_lat", row.gps_lat)
      .field("gps_lon", row.gps_lon)
      .field("kind", row.kind)
      .field("duration_ms", row.duration_ms)
      .field("missing", row.missing);
}

void write_json(core::JsonWriter& w, const FolderRow& row) {
  w.object().field("id", row.id).field("path", row.path);
}

void write_json(core::JsonWriter& w, const FolderInfo& info) {
  w.object().field("id", info.id).field("path", info.path).field("count", info.count).field("feeds_master",
                                                                                               info.feeds_master);
}

}  // namespace moxel::index
