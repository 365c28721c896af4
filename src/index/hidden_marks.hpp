// The hidden marks of `photos`.hidden and the show-hidden switch of the Browse view.
#pragma once

#include <cstdint>
#include <vector>

#include "core/core_error.hpp"
#include "index/library_db.hpp"

namespace moxel::index {

inline constexpr std::int64_t kHiddenVisible = 0;
inline constexpr std::int64_t kHiddenByUser = 1;       // or the clip half of a paired Live Photo
inline constexpr std::int64_t kHiddenSourceNew = 2;    // of an import source, not in the library yet
inline constexpr std::int64_t kHiddenSourceKnown = 3;  // of an import source, in the library already

void set_show_hidden_db(const LibraryDb& db, bool on);
// Hides visible photos (0 → 1) and drops the picks of every given photo; returns how many were hidden.
core::Result<std::int64_t> mark_photos_hidden(const LibraryDb& db, const std::vector<std::int64_t>& ids);
// Shows photos the user hid (1 → 0); returns how many.
core::Result<std::int64_t> mark_photos_unhidden(const LibraryDb& db, const std::vector<std::int64_t>& ids);
core::Result<std::int64_t> count_hidden(const LibraryDb& db);
// The hidden ones among `ids`, ascending, missing files included.
core::Result<std::vector<std::int64_t>> hidden_ids_among(const LibraryDb& db, const std::vector<std::int64_t>& ids);

}  // namespace moxel::index
