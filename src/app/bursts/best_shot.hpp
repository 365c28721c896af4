// The sharpest shot of a burst, judged on the grid thumbnails (made first where missing).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

#include "index/bursts/burst_grouping.hpp"
#include "index/library_db.hpp"

namespace moxel::app {

// The score of one shot; 0 when it cannot be worked out.
using ShotScore = std::function<double(const index::PhotoRow&)>;

// The id of the shot with the highest score; ties and NaN scores leave the earlier shot.
std::int64_t best_scored_shot(const index::BurstGroup& group, const ShotScore& score);
std::int64_t pick_best_shot(const index::LibraryDb& db, const std::filesystem::path& thumbs_dir,
                            const index::BurstGroup& group);

}  // namespace moxel::app
