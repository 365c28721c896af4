// What the browse view, the analysis features, tags and the undo journal answer: filter and
// count summaries, day headings, duplicate groups, map points, facet counts, build details,
// analysis switches and status, progress steps, tags and the undo state. Written only.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "app/runtime/event_sink.hpp"
#include "analysis/model_status.hpp"
#include "analysis/pipeline/pipeline_state.hpp"
#include "app/browse/shared_query.hpp"
#include "core/sort_orders.hpp"
#include "index/duplicates/duplicate_keys.hpp"
#include "index/facet_counts.hpp"
#include "index/location_counts.hpp"
#include "index/photo_listings.hpp"
#include "index/share_marks.hpp"
#include "index/undo/undo_journal.hpp"
#include "index/undo/user_tags.hpp"

namespace moxel::app {

struct ActiveFilters {
  std::optional<std::string> tag;
  std::optional<std::int64_t> person;
  std::optional<std::string> camera;  // a camera name, or "vendor:" and a maker
  std::optional<std::string> utag;    // "pick", or "tag:" and a user tag
  std::optional<std::string> missing;
  std::optional<std::string> share;
  bool find = false;
  std::optional<std::string> find_text;  // the words of a text search; none for a find's own results

  static constexpr std::string_view json_name = "ActiveFilters";
  static constexpr auto json_fields() {
    using R = ActiveFilters;
    return std::tuple{core::json_field("tag", &R::tag),         core::json_field("person", &R::person),
                      core::json_field("camera", &R::camera),   core::json_field("utag", &R::utag),
                      core::json_field("missing", &R::missing), core::json_field("share", &R::share),
                      core::json_field("find", &R::find),       core::json_field("find_text", &R::find_text)};
  }
};

using index::LocationCounts;

using index::ShareCounts;  // key "private" for private_count

using index::DayGroup;

using index::DuplicateGroup;

using index::GeoPoint;

using index::FacetCounts;

struct BuildStamp {
  std::string commit;
  bool modified = false;

  static constexpr std::string_view json_name = "BuildStamp";
  static constexpr auto json_fields() {
    using R = BuildStamp;
    return std::tuple{core::json_field("commit", &R::commit), core::json_field("modified", &R::modified)};
  }
};

struct AnalysisOptions {
  bool tags = false;
  bool faces = false;

  static constexpr std::string_view json_name = "AnalysisOptions";
  static constexpr auto json_fields() {
    using R = AnalysisOptions;
    return std::tuple{core::json_field("tags", &R::tags), core::json_field("faces", &R::faces)};
  }
};

using analysis::AnalysisStatus;
inline constexpr EventKind<AnalysisStatus> kAnalysisStatusEvent{"analysis-status"};

using analysis::LatestItem;  // folder empty when the folder is not found
inline constexpr EventKind<LatestItem> kAnalysisLatestEvent{"analysis-latest"};

struct PhotoTag {
  std::string tag;
  float score = 0;

  static constexpr std::string_view json_name = "PhotoTag";
  static constexpr auto json_fields() {
    return std::tuple{core::json_field("tag", &PhotoTag::tag), core::json_field("score", &PhotoTag::score)};
  }
};

using index::TagUsage;
using index::UndoEvent;
using index::UndoState;
using index::UserTagCount;

}  // namespace moxel::app
