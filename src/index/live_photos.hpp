// Live Photos: the short clip a phone records beside a still under the same base name. A paired
// clip is marked `live` and hidden, so the library shows the still alone and the viewer can ask
// for its clip.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/core_error.hpp"
#include "index/library_db.hpp"
#include "index/photo_rows.hpp"

namespace moxel::index {

// What pairing compares of a clip or a still.
struct LiveFacts {
  std::optional<std::int64_t> taken_at;
  std::optional<std::string> camera;
  std::string path;
};

// The file name without its last extension, lower-cased (full Unicode); empty without a name.
// Case-blind on purpose: the phone names the still and its clip as one shot, and a card's FAT
// disk or a copy through Windows may change the case of one of them.
std::string lower_file_stem(std::string_view path);
// Same stem, both dated, cameras that agree (ASCII case aside, an empty one agrees with any),
// and times a whole number of hours apart (up to 14 hours, one second either way).
bool clip_matches_still(const LiveFacts& clip, const LiveFacts& still);

// Marks and hides the unpaired clips of at most 4 s that belong to a still; the number paired.
core::Result<std::uint64_t> pair_live_photos(const LibraryDb& db);
// The same over what came since the last pass: the file keeps the highest row id a pass looked at,
// and names the rows at or below it that came or whose name, date, camera, kind, length or marks
// changed since. Each such row has a look-up of its own by date, whatever the size of the library;
// a library without a mark yet is looked at whole, once.
core::Result<std::uint64_t> pair_new_live_photos(const LibraryDb& db);
// The paired ".mov" clip of a still, or none (also for a video or an unknown id).
core::Result<std::optional<PhotoRow>> live_clip_of_photo(const LibraryDb& db, std::int64_t photo_id);

}  // namespace moxel::index
