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

namespace moxel::core {
void write_json(JsonWriter& w, const TagCount& count);
}  // namespace moxel::core

namespace moxel::index {
void write_json(core::JsonWriter& w, const LocationCounts& r);
void write_json(core::JsonWriter& w, const DuplicateGroup& r);
void write_json(core::JsonWriter& w, const FacetCounts& r);
void write_json(core::JsonWriter& w, const UserTagCount& r);
void write_json(core::JsonWriter& w, const TagUsage& r);
void write_json(core::JsonWriter& w, const UndoState& r);
void write_json(core::JsonWriter& w, const UndoEvent& r);
}  // namespace moxel::index

namespace moxel::analysis {
// Found by argument-dependent lookup from core's writer templates.
void write_json(core::JsonWriter& w, const AnalysisStatus& r);
void write_json(core::JsonWriter& w, const LatestItem& r);
}  // namespace moxel::analysis

namespace moxel::app {

struct ActiveFilters {
  std::optional<std::string> tag;
  std::optional<std::int64_t> person;
  std::optional<std::string> camera;  // a camera name, or "vendor:" and a maker
  std::optional<std::string> utag;    // "pick", or "tag:" and a user tag
  std::optional<std::string> missing;
  std::optional<std::string> share;
  bool find = false;
};
void write_json(core::JsonWriter& w, const ActiveFilters& r);

using index::LocationCounts;

using index::ShareCounts;  // key "private" for private_count

using index::DayGroup;

using index::DuplicateGroup;

using index::GeoPoint;

using index::FacetCounts;

struct BuildStamp {
  std::string commit;
  bool modified = false;
};
void write_json(core::JsonWriter& w, const BuildStamp& r);

struct AnalysisOptions {
  bool tags = false;
  bool faces = false;
};
void write_json(core::JsonWriter& w, const AnalysisOptions& r);

using analysis::AnalysisStatus;

using analysis::LatestItem;  // folder empty when the folder is not found

struct PhotoTag {
  std::string tag;
  float score = 0;
};
void write_json(core::JsonWriter& w, const PhotoTag& r);

using index::TagUsage;
using index::UndoEvent;
using index::UndoState;
using index::UserTagCount;

}  // namespace moxel::app
