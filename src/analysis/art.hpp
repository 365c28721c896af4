// The artwork check: a square crop around a face compared by CLIP with twelve prompts for works
// of art and four for real people; an art share of 0.6 or more makes the face artwork.
#pragma once

#include <vector>

#include "analysis/search_model.hpp"
#include "core/core_error.hpp"

namespace moxel::analysis {

struct ArtVectors {
  std::vector<ClipEmbedding> art;   // 12, in prompt order
  std::vector<ClipEmbedding> real;  // 4, in prompt order
};

core::Result<ArtVectors> prepare_art_vectors(SearchModel& model);
float art_probability(const ArtVectors& vectors, const ClipEmbedding& picture);
// The verdict for a face box (fractions of the picture): true for artwork.
core::Result<bool> is_artwork(SearchModel& model, const ArtVectors& vectors, const RasterView& picture, float x,
                              float y, float w, float h);

}  // namespace moxel::analysis
