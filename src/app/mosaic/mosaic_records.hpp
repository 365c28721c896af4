// The records of the photo-mosaic tool: the tile source, the mosaic settings, and the results and
// events of mosaic work.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/browse/shared_query.hpp"
#include "app/runtime/event_sink.hpp"
#include "core/json_record.hpp"

namespace moxel::app {

// Where the mosaic's tiles come from: the whole library, the picked photos, the Browse listing or
// the photos with a tag. Any other word is refused when the tiles are sought, quoting it.
enum class TileSource : std::uint8_t { Library, Picked, Browse, Tag };  // "library", "picked", "browse", "tag"
std::span<const std::string_view> json_variants(TileSource);

// Which photos serve as mosaic tiles; the filter keys describe the Browse listing.
struct SourceArg {
  core::OpenWord<TileSource> which = TileSource::Library;
  std::optional<std::string> tag;
  std::optional<SortOrder> order;
  std::optional<std::int64_t> folder_id;
  std::optional<core::MediaKind> kind;
  std::optional<core::Bounds> bounds;
  std::optional<std::int64_t> max_id;
  std::optional<std::int64_t> since;
  std::optional<std::int64_t> until;
  std::optional<bool> search;
  friend bool operator==(const SourceArg&, const SourceArg&) = default;

  static constexpr std::string_view json_name = "SourceArg";
  static constexpr bool json_sparse = true;
  static constexpr auto json_fields() {
    using R = SourceArg;
    return std::tuple{core::json_field("which", &R::which),   core::json_field("tag", &R::tag),
                      core::json_field("order", &R::order),   core::json_field("folder_id", &R::folder_id),
                      core::json_field("kind", &R::kind),     core::json_field("bounds", &R::bounds),
                      core::json_field("max_id", &R::max_id), core::json_field("since", &R::since),
                      core::json_field("until", &R::until),   core::json_field("search", &R::search)};
  }
};

struct DraftArgs {
  SourceArg source;
  std::int64_t target = 0;
  float focus_x = 0;
  float focus_y = 0;
  float zoom = 0;
  float paper_w_mm = 0;
  float paper_h_mm = 0;
  std::uint32_t dpi = 0;
  float tile_mm = 0;
  std::uint32_t gap = 0;
  float blend = 0;
  friend bool operator==(const DraftArgs&, const DraftArgs&) = default;

  static constexpr std::string_view json_name = "DraftArgs";
  static constexpr auto json_fields() {
    using R = DraftArgs;
    return std::tuple{core::json_field("source", &R::source),
                      core::json_field("target", &R::target),
                      core::json_field("focus_x", &R::focus_x),
                      core::json_field("focus_y", &R::focus_y),
                      core::json_field("zoom", &R::zoom),
                      core::json_field("paper_w_mm", &R::paper_w_mm),
                      core::json_field("paper_h_mm", &R::paper_h_mm),
                      core::json_field("dpi", &R::dpi),
                      core::json_field("tile_mm", &R::tile_mm),
                      core::json_field("gap", &R::gap),
                      core::json_field("blend", &R::blend)};
  }
};

struct MosaicIndexResult {
  std::uint64_t candidates = 0;
  std::uint64_t skipped = 0;

  static constexpr std::string_view json_name = "MosaicIndexResult";
  static constexpr auto json_fields() {
    using R = MosaicIndexResult;
    return std::tuple{core::json_field("candidates", &R::candidates), core::json_field("skipped", &R::skipped)};
  }
};

struct MosaicDraft {
  std::string jpeg_base64;  // see core::base64_encode
  std::uint32_t cols = 0;
  std::uint32_t rows = 0;
  std::uint64_t tiles = 0;
  std::uint64_t photos = 0;
  std::uint64_t skipped = 0;
  std::uint32_t gap_used = 0;
  std::string key;

  static constexpr std::string_view json_name = "MosaicDraft";
  static constexpr auto json_fields() {
    using R = MosaicDraft;
    return std::tuple{core::json_field("jpeg_base64", &R::jpeg_base64),
                      core::json_field("cols", &R::cols),
                      core::json_field("rows", &R::rows),
                      core::json_field("tiles", &R::tiles),
                      core::json_field("photos", &R::photos),
                      core::json_field("skipped", &R::skipped),
                      core::json_field("gap_used", &R::gap_used),
                      core::json_field("key", &R::key)};
  }
};

struct MosaicStatus {
  std::string phase;  // "idle", "index" or "build"
  std::uint64_t done = 0;
  std::uint64_t total = 0;

  static constexpr std::string_view json_name = "MosaicStatus";
  static constexpr auto json_fields() {
    using R = MosaicStatus;
    return std::tuple{core::json_field("phase", &R::phase), core::json_field("done", &R::done),
                      core::json_field("total", &R::total)};
  }
};

// The last built mosaic; stored under `mosaic_built`.
struct BuiltInfo {
  std::string key;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t dpi = 0;
  std::uint32_t levels = 0;
  std::int64_t built_at = 0;  // milliseconds since 1970; 0 when an older copy lacks it
  std::uint32_t cols = 0;
  std::uint32_t rows = 0;
  friend bool operator==(const BuiltInfo&, const BuiltInfo&) = default;

  static constexpr std::string_view json_name = "BuiltInfo";
  static constexpr auto json_fields() {
    using R = BuiltInfo;
    return std::tuple{core::json_field("key", &R::key),       core::json_field("width", &R::width),
                      core::json_field("height", &R::height), core::json_field("dpi", &R::dpi),
                      core::json_field("levels", &R::levels), core::json_field("built_at", &R::built_at),
                      core::json_field("cols", &R::cols),     core::json_field("rows", &R::rows)};
  }
};
// Its own reader: a copy stored before the last three fields were kept reads them as 0.
void read_json(core::JsonRecordReader& r, BuiltInfo& info);

// The latest look at a mosaic being built.
struct MosaicPreview {
  std::string jpeg_base64;

  static constexpr std::string_view json_name = "MosaicPreview";
  static constexpr auto json_fields() {
    using R = MosaicPreview;
    return std::tuple{core::json_field("jpeg_base64", &R::jpeg_base64)};
  }
};

inline constexpr EventKind<MosaicPreview> kMosaicPreviewEvent{"mosaic-preview"};

}  // namespace moxel::app
