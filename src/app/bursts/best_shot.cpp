/*
 * Judges each burst by the sharpness of its shots' thumbnails. pick_best_shots gathers the ids of
 * all groups, loads their kept scores in one call, has pick_best_shot judge group after group, and
 * stores the new measurements at the end. One ShotScores is shared by the whole run: its kept part
 * is only looked up, its measured part only grows until it is stored.
 */
#include "app/bursts/best_shot.hpp"

#include <limits>
#include <optional>

#include "app/media/item_files.hpp"
#include "core/log.hpp"
#include "image/sharpness.hpp"
#include "image/thumbs.hpp"

namespace moxel::app {

std::int64_t best_scored_shot(const index::BurstGroup& group, const ShotScore& score) {
  // front() needs at least one shot, so an empty group answers 0 in place of an id.
  if (group.empty()) return 0;
  std::int64_t best = group.front().id;
  // lowest() is the most negative double. min() is a tiny positive one, and with it a shot scoring
  // 0 could never replace a first shot that scored NaN.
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
                            const index::BurstGroup& group, ShotScores& scores) {
  return best_scored_shot(group, [&](const index::PhotoRow& shot) {
    // A kept score counts only while both mtime and size match the row, so a changed photo is
    // measured again.
    if (auto it = scores.kept.find(shot.id);
        it != scores.kept.end() && it->second.mtime == shot.mtime && it->second.size == shot.size)
      return it->second.score;
    auto thumb =
        ensure_item_thumbnail(db, thumbs_dir, image::ThumbKind::Grid, shot.id, shot.mtime, shot.size, shot.path);
    // Returns before the push_back, so the 0 of a failure is not stored as a measurement.
    if (!thumb.ok()) return 0.0;
    const double value = image::sharpness_of_file(*thumb);
    scores.measured.push_back(index::ShotSharpness{shot.id, shot.mtime, shot.size, value});
    return value;
  });
}

std::vector<std::int64_t> pick_best_shots(const index::LibraryDb& db, const std::filesystem::path& thumbs_dir,
                                          const std::vector<index::BurstGroup>& groups) {
  std::vector<std::int64_t> ids;
  for (const auto& group : groups)
    for (const auto& shot : group) ids.push_back(shot.id);
  ShotScores scores;
  // Scores that cannot be read are measured again, as they were before any was kept.
  if (auto kept = index::kept_shot_sharpness(db, ids); kept.ok()) scores.kept = std::move(kept).value();
  else core::log_failure("reading the kept sharpness of burst shots", kept.error());
  std::vector<std::int64_t> best;
  best.reserve(groups.size());
  // An empty group still adds its 0, so best[i] belongs to groups[i]; list_bursts pairs the two by
  // index.
  for (const auto& group : groups) best.push_back(pick_best_shot(db, thumbs_dir, group, scores));
  core::log_if_failed(index::keep_shot_sharpness(db, scores.measured), "keeping the sharpness of burst shots");
  return best;
}

}  // namespace moxel::app
