#include "analysis/tags_pass.hpp"

#include <string>
#include <unordered_set>

#include "core/log.hpp"

namespace moxel::analysis {

std::size_t run_tags_pass(TagsLibrary& library, std::string_view model_version, const TagPrompts& prompts,
                          const std::atomic<bool>& stopping) {
  std::size_t tagged = 0;
  std::unordered_set<std::int64_t> failed;
  while (!stopping.load()) {
    // A listing that fails ends the pass without a word; the next pass lists again.
    auto listing = library.embeddings_needing_tags(model_version, kTagsVersion, kTagsPassListing);
    if (!listing.ok() || listing->empty()) break;
    // A failure that persists would list the same rows for ever: stop once nothing new is left.
    bool anything_new = false;
    for (const auto& [photo_id, vector] : *listing) anything_new = anything_new || !failed.contains(photo_id);
    if (!anything_new) break;
    for (const auto& [photo_id, vector] : *listing) {
      const auto tags = score_photo_tags(prompts, vector);
      if (auto stored = library.replace_photo_tags(photo_id, model_version, kTagsVersion, tags); !stored.ok()) {
        core::log_line("[analysis] cannot store tags for " + std::to_string(photo_id) + ": " +
                       core::error_display(stored.error()));
        failed.insert(photo_id);
        continue;
      }
      failed.erase(photo_id);
      ++tagged;
    }
  }
  return tagged;
}

}  // namespace moxel::analysis
