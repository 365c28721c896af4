// The photo list of a fixed slideshow (`slideshow_photos`), the operations that change it, and
// the photos a slideshow plays: the list's present photos, or what a live filter selects.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/core_error.hpp"
#include "index/library_db.hpp"
#include "index/photo_rows.hpp"
#include "index/slideshows/slideshow_store.hpp"

namespace moxel::index {

// Each is one transaction under the connection lock. Only library photos (never videos) are
// stored, each at most once.
core::Status slideshow_add_db(const LibraryDb& db, std::int64_t id, std::span<const std::int64_t> photo_ids,
                              std::optional<std::uint64_t> at);
core::Status slideshow_replace_db(const LibraryDb& db, std::int64_t id, std::span<const std::int64_t> photo_ids);
// The given listed ids first, in the given order; the rest keep their order after them.
core::Status slideshow_reorder_db(const LibraryDb& db, std::int64_t id, std::span<const std::int64_t> photo_ids);
core::Status slideshow_remove_db(const LibraryDb& db, std::int64_t id, std::span<const std::int64_t> photo_ids);

// The ids a slideshow plays now, in list order (fixed) or newest first (live); no play order is
// applied. Empty for a slideshow that is gone.
core::Result<std::vector<std::int64_t>> slideshow_photo_ids(const LibraryDb& db, std::int64_t id);
core::Result<std::vector<PhotoRow>> slideshow_play_photos(const LibraryDb& db, std::int64_t id);

// On a connection whose lock the caller holds.
core::Result<std::vector<std::int64_t>> select_slideshow_photos(Connection& conn, const Slideshow& show);
// Every listed id in position order, missing files included.
core::Result<std::vector<std::int64_t>> slideshow_photo_list(Connection& conn, std::int64_t id);
core::Status append_slideshow_photos(Connection& conn, std::int64_t id, std::span<const std::int64_t> photo_ids);
core::Status renumber_slideshow_photos(Connection& conn, std::int64_t id, std::span<const std::int64_t> photo_ids);

}  // namespace moxel::index
