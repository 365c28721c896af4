// Find scoring: each candidate picture is looked at through a few square views, and a view's
// likeness to the description is measured against its likeness to every tag label.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "analysis/raster.hpp"
#include "analysis/search_model.hpp"
#include "core/core_error.hpp"

namespace moxel::analysis {

struct FindHit {
  std::int64_t photo_id;
  float score;
  friend bool operator==(const FindHit&, const FindHit&) = default;
};

struct RankedHits {
  std::vector<FindHit> hits;  // score 4.0 or more, best first, at most 300
  std::size_t considered = 0;
  float threshold = 4.0f;
};

core::Result<ClipEmbedding> embed_find_query(SearchModel& model, std::string_view description);
// One vector per taxonomy label, leaving out the description itself when it is a label.
core::Result<std::vector<ClipEmbedding>> embed_tag_contrasts(SearchModel& model, std::string_view description);
std::vector<std::uint32_t> view_offsets(std::uint32_t slack);
// The padded whole picture, crops of the shorter side, and crops of half of it: 3 to 13 views.
std::vector<Raster> make_focus_views(const RasterView& picture);
core::Result<float> best_focus_view_score(SearchModel& model, const ClipEmbedding& query,
                                          const std::vector<ClipEmbedding>& contrasts, const RasterView& picture);
RankedHits rank_find_hits(const std::vector<FindHit>& hits);

}  // namespace moxel::analysis
