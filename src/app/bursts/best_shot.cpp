#include "app/bursts/best_shot.hpp"

#include <limits>

#include "app/media/item_files.hpp"
#include "image/sharpness.hpp"
#include "image/thumbs.hpp"

namespace moxel::app {

std::int64_t best_scored_shot(const index::BurstGroup& group, const ShotScore& score) {
  if (group.empty()) return 0;
  std::int64_t best = group.front().id;
  double best_score = std::numeric_limits<double>::lowest();
  for (const auto& shot : group) {
    double value = score(shot);
    if (value > best_score) {  // false for NaN, and for a tie
      best = shot.id;
      best_score = value;
    }
  }
  return best;
}

std::int64_t pick_best_shot(const index::LibraryDb& db, const std::filesystem::path& thumbs_dir,
                            const index::BurstGroup& group) {
  return best_scored_shot(group, [&](const index::PhotoRow& shot) {
    auto thumb =
        ensure_item_thumbnail(db, thumbs_dir, image::ThumbKind::Grid, shot.id, shot.mtime, shot.size, shot.path);
    return thumb.ok() ? image::sharpness_of_file(*thumb) : 0.0;
  });
}

}  // namespace moxel::app
