// The sharpest shot of a burst, judged on the grid thumbnails (made first where missing). A shot's
// score is kept with the version of the photo it was measured on, so that a list asked again
// decodes nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <unordered_map>
#include <vector>

#include "index/bursts/burst_grouping.hpp"
#include "index/bursts/shot_sharpness.hpp"
#include "index/library_db.hpp"

namespace moxel::app {

// The score of one shot; 0 when it cannot be worked out.
using ShotScore = std::function<double(const index::PhotoRow&)>;

// The scores kept for the shots of a list, and those measured while it was made, to be kept.
struct ShotScores {
  std::unordered_map<std::int64_t, index::ShotSharpness> kept;
  std::vector<index::ShotSharpness> measured;
};

// The id of the shot with the highest score; ties and NaN scores leave the earlier shot.
std::int64_t best_scored_shot(const index::BurstGroup& group, const ShotScore& score);
// A shot scores what is kept for its version of the photo, or what its thumbnail measures now,
// which joins `scores.measured`; a shot whose thumbnail cannot be made scores 0 and is tried again
// next time.
std::int64_t pick_best_shot(const index::LibraryDb& db, const std::filesystem::path& thumbs_dir,
                            const index::BurstGroup& group, ShotScores& scores);
// The best shot of each group, in order, from the kept scores; those measured are kept after.
std::vector<std::int64_t> pick_best_shots(const index::LibraryDb& db, const std::filesystem::path& thumbs_dir,
                                          const std::vector<index::BurstGroup>& groups);

}  // namespace moxel::app
