// Choosing a tile photo for every mosaic cell: the nearest mean colour in CIE L*a*b*, found in an
// implicit k-d tree, under a spacing rule that keeps one photo from repeating close to itself.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "image/decoded_picture.hpp"

namespace moxel::image {

struct LabColour {
  float L = 0;
  float a = 0;
  float b = 0;
  float operator[](unsigned axis) const { return axis == 0 ? L : axis == 1 ? a : b; }
};

LabColour srgb_to_lab(Rgb colour);

// Where each tile has been placed, for the spacing rule; r = 0 means every tile is always eligible.
struct SpacingState {
  std::uint32_t r = 0;
  std::uint32_t cx = 0;
  std::uint32_t cy = 0;
  std::vector<std::vector<std::array<std::uint32_t, 2>>> placements;  // per tile, (column, row)
};

struct NearestRecord {
  bool found = false;
  float distance = 0;
  std::uint32_t tile = 0;
};

// Rearranges `indices` in place into the tree whose root splits on `axis` (0 L, 1 a, 2 b).
void build_tile_tree(std::span<const LabColour> colours, std::span<std::uint32_t> indices, unsigned axis);
void nearest_tile(std::span<const LabColour> colours, std::span<const std::uint32_t> tree, unsigned axis,
                  const LabColour& query, const SpacingState& spacing, NearestRecord& best);

struct TileAssignment {
  std::vector<std::uint32_t> cells;  // a tile index per cell, row-major
  std::uint32_t gap_used = 0;
};

// The spacing the matching starts from: at most `gap`, and small enough that the tiles already
// placed within reach of a cell leave three quarters of all tiles to choose from (with fewer than 16
// tiles that is 0: neighbours may repeat rather than show the wrong colour).
std::uint32_t starting_spacing(std::size_t tiles, std::uint32_t cols, std::uint32_t gap);

// Cell colours row-major, `cols` per row; tile colours in tile-index order. Deterministic.
TileAssignment assign_tiles(std::span<const Rgb> cell_colours, std::uint32_t cols, std::span<const Rgb> tile_colours,
                            std::uint32_t gap);

}  // namespace moxel::image
