// The sharpness scores of burst shots, kept with the version of the photo they were measured on
// (its mtime and size, which name its thumbnail), so that a burst list asked again decodes nothing.
#pragma once

#include <cstdint>
#include <span>
#include <unordered_map>

#include "core/core_error.hpp"
#include "index/library_db.hpp"

namespace moxel::index {

struct ShotSharpness {
  std::int64_t photo_id = 0;
  std::int64_t mtime = 0;
  std::int64_t size = 0;
  double score = 0;  // NaN is kept as it was measured
};

// The kept scores of these photos, by photo id; a photo never scored has none.
core::Result<std::unordered_map<std::int64_t, ShotSharpness>> kept_shot_sharpness(const LibraryDb& db,
                                                                                  std::span<const std::int64_t> ids);
// Keeps these scores in place of any kept before; a photo gone from the library keeps nothing.
core::Status keep_shot_sharpness(const LibraryDb& db, std::span<const ShotSharpness> scores);

}  // namespace moxel::index
