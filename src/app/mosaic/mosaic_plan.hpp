// The common start of a mosaic draft and build: the tile photos a source names, the page and grid,
// the usable tiles with their signatures, the target's colour in every cell (kept for the next
// plan with the same target and grid) and the key naming these settings and tiles.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/mosaic/mosaic_records.hpp"
#include "app/mosaic/mosaic_state.hpp"
#include "core/core_error.hpp"
#include "image/compose/mosaic_match.hpp"
#include "index/library_db.hpp"
#include "index/mosaic/tile_sigs.hpp"

namespace moxel::app {

inline constexpr std::uint64_t kMostMosaicCells = 250000;

struct MosaicPlan {
  std::vector<image::Rgb> cells;
  std::uint32_t cols = 1;
  std::uint32_t rows = 1;
  std::vector<index::TileCandidate> tiles;
  std::vector<index::TileSig> sigs;
  std::vector<image::Rgb> colours;
  std::string key;
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  std::uint64_t skipped = 0;
};

// None: the whole library. Invalid "No tag was chosen." or "\"{which}\" is not a place to take
// tiles from."; database errors as they are.
core::Result<std::optional<std::vector<std::int64_t>>> source_photo_ids(const index::LibraryDb& db,
                                                                        const SourceArg& source);

// Errors of kind Invalid and Image carry the user's sentence; the others are database errors. The
// target's cells come from `cache` when it holds them; null decodes the target every time.
core::Result<MosaicPlan> plan_mosaic(const index::LibraryDb& db, const DraftArgs& args, TargetCellsCache* cache);

std::string mosaic_key(const DraftArgs& args, std::int64_t target_id, std::int64_t target_mtime,
                       std::int64_t target_size, std::uint32_t width, std::uint32_t height,
                       const std::vector<index::TileCandidate>& tiles);

}  // namespace moxel::app
