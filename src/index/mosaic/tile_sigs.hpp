// The tile signatures of the photo mosaic: which photos may serve as tiles, which of them need
// summarising again, and the store of their mean colours and 12 × 12 grids (`tile_sigs`).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/core_error.hpp"
#include "index/library_db.hpp"

namespace moxel::index {

struct TileCandidate {
  std::int64_t id = 0;
  std::string path;
  std::int64_t mtime = 0;
  std::int64_t size = 0;
  friend bool operator==(const TileCandidate&, const TileCandidate&) = default;
};

inline constexpr std::size_t kTinySide = 12;
inline constexpr std::size_t kTinyBytes = kTinySide * kTinySide * 3;

struct TileSig {
  std::int64_t photo_id = 0;
  std::int64_t mtime = 0;
  std::int64_t size = 0;
  std::array<std::uint8_t, 3> avg{};
  std::vector<std::uint8_t> tiny;  // 12 rows of 12 RGB pixels when made by this program
  friend bool operator==(const TileSig&, const TileSig&) = default;
};

// Present still pictures that are not duplicates, hidden or marked 3, in ascending id order; only
// those among `ids` when a list is given (an empty list matches nothing).
core::Result<std::vector<TileCandidate>> mosaic_candidates(const LibraryDb& db,
                                                           const std::optional<std::vector<std::int64_t>>& ids);
// The candidates, in their order, whose stored signature is missing or stamped with another
// mtime or size.
core::Result<std::vector<TileCandidate>> stale_tile_candidates(const LibraryDb& db,
                                                               const std::vector<TileCandidate>& candidates);
// One transaction: every signature or none. A signature whose photo is gone is skipped.
core::Status store_tile_sigs(const LibraryDb& db, const std::vector<TileSig>& sigs);
// In the order of `ids`, each id at most once; ids without a signature are left out. A stored
// mean colour that is not 3 bytes reads as black.
core::Result<std::vector<TileSig>> load_tile_sigs(const LibraryDb& db, const std::vector<std::int64_t>& ids);

}  // namespace moxel::index
