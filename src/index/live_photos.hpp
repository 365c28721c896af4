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

// How far the pairing has looked: none before its first pass, which looks at the whole library;
// after a pass, the highest row id it looked at, so that the next looks only at the rows added
// since, each with a look-up of its own by date.
struct LivePairingMark {
  std::optional<std::int64_t> last_id;
};

// Marks and hides the unpaired clips of at most 4 s that belong to a still; the number paired.
core::Result<std::uint64_t> pair_live_photos(const LibraryDb& db);
// The same over the rows added since `mark`, which it moves on.
core::Result<std::uint64_t> pair_live_photos(const LibraryDb& db, LivePairingMark& mark);
// The paired ".mov" clip of a still, or none (also for a video or an unknown id).
core::Result<std::optional<PhotoRow>> live_clip_of_photo(const LibraryDb& db, std::int64_t photo_id);

}  // namespace moxel::index
