// The records that many photo queries share: the media kind and sort order, the map box, the
// library item and folder rows, and the date rules.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/bounds.hpp"
#include "core/date_rules.hpp"
#include "core/json_reader.hpp"
#include "core/json_writer.hpp"
#include "core/media_kind.hpp"

// The JSON forms of core's own types sit in core's namespace so that the field readers and
// writers, which are templates of core, find them by argument-dependent lookup.
namespace moxel::core {
std::span<const std::string_view> json_variants(MediaKind);
void write_json(JsonWriter& w, const Bounds& bounds);
void read_json(JsonRecordReader& r, Bounds& bounds);
// Every key is optional: a missing one keeps the default of `default_date_rules`.
}  // namespace moxel::core

namespace moxel::app::records {

enum class SortOrder : std::uint8_t { Newest = 0, Oldest = 1 };
std::span<const std::string_view> json_variants(SortOrder);

// A library item as photo queries answer it. This is the row of the library database's
// `photos` listings; the index module returns it as is.
struct PhotoRow {
  std::int64_t id = 0;
  std::int64_t folder_id = 0;
  std::string path;
  std::int64_t size = 0;
  std::int64_t mtime = 0;  // milliseconds since 1970
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::int64_t> taken_at;  // seconds since 1970
  std::optional<std::string> camera;
  std::optional<double> gps_lat;
  std::optional<double> gps_lon;
  core::MediaKind kind = core::MediaKind::Photo;
  std::optional<std::int64_t> duration_ms;
  bool missing = false;
  friend bool operator==(const PhotoRow&, const PhotoRow&) = default;
};
void write_json(core::JsonWriter& w, const PhotoRow& row);

struct FolderRow {
  std::int64_t id = 0;
  std::string path;
  friend bool operator==(const FolderRow&, const FolderRow&) = default;
};
void write_json(core::JsonWriter& w, const FolderRow& row);

struct FolderInfo {
  std::int64_t id = 0;
  std::string path;
  std::int64_t count = 0;
  bool feeds_master = false;
};
void write_json(core::JsonWriter& w, const FolderInfo& info);

}  // namespace moxel::app::records
