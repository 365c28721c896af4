// The tags pass: automatic tags for every stored vector whose tags are missing or of another
// tags version, scored from the stored vectors alone, 500 rows at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/tags.hpp"
#include "core/core_error.hpp"

namespace moxel::analysis {

inline constexpr std::size_t kTagsPassListing = 500;

// What the pass needs of the library database.
class TagsLibrary {
 public:
  virtual ~TagsLibrary() = default;
  // Up to `limit` (photo id, vector) rows of the model version whose tags version is missing or differs.
  virtual core::Result<std::vector<std::pair<std::int64_t, std::vector<float>>>> embeddings_needing_tags(
      std::string_view model_version, std::string_view tags_version, std::size_t limit) = 0;
  // Replaces the photo's tags and records the tags version, in one transaction.
  virtual core::Status replace_photo_tags(std::int64_t photo_id, std::string_view model_version,
                                          std::string_view tags_version, const std::vector<ScoredTag>& tags) = 0;
};

// Runs until a listing is empty or fails, `stopping` is set before a listing, or a listing holds
// only photos whose tags already failed to store in this pass. Returns the photos tagged.
std::size_t run_tags_pass(TagsLibrary& library, std::string_view model_version, const TagPrompts& prompts,
                          const std::atomic<bool>& stopping);

}  // namespace moxel::analysis
