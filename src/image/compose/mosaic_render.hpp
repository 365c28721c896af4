// The picture-level pieces of the photo mosaic shared by the draft and the full build: sizes and
// grid, the target's cell colours, the tile signature of a picture, the blend toward a cell's
// colour, the draft renderer and the JPEG bytes of previews and tiles.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <utility>
#include <vector>

#include "core/core_error.hpp"
#include "image/compose/collage_render.hpp"
#include "image/compose/mosaic_match.hpp"
#include "image/decoded_picture.hpp"

namespace moxel::image {

inline constexpr std::uint32_t kMosaicLongestSide = kLongestPageSide;
inline constexpr std::uint32_t kMosaicSamplePerCell = 8;

// The page size in pixels and the crop of the target are the collage's (`collage_page_size`,
// `crop_for_cell`, `mm_to_pixels`): one rule for every made page.

// (cols, rows), each at least 1.
std::pair<std::uint32_t, std::uint32_t> mosaic_grid(std::uint32_t page_w, std::uint32_t page_h, std::uint32_t tile_px);

// The longest side the target is decoded at for a grid: enough for 8 samples a cell times the zoom.
std::uint32_t target_decode_side(std::uint32_t cols, std::uint32_t rows, float zoom);

// The target region resized (Lanczos 3) to exactly sample_w × sample_h.
DecodedPicture crop_target(const DecodedPicture& photo, std::uint32_t sample_w, std::uint32_t sample_h, float focus_x,
                           float focus_y, float zoom);

// The rounded mean colour of every cell, row-major.
std::vector<Rgb> cell_colours(const DecodedPicture& picture, std::uint32_t cols, std::uint32_t rows);

// Pulls the picture's mean colour toward `target` by `blend` (0…1), keeping its detail.
void blend_toward(DecodedPicture& tile, Rgb target, float blend);

// Cell size of a draft: about 1200 pixels on the longer side, 2…24 a cell.
std::uint32_t draft_cell_px(std::uint32_t cols, std::uint32_t rows);

// The draft from the tiles' 12 × 12 grids: a grid shorter than 432 bytes draws black.
DecodedPicture render_draft(std::span<const Rgb> cells, std::uint32_t cols, std::uint32_t rows,
                            std::span<const std::uint32_t> assignment,
                            std::span<const std::vector<std::uint8_t>* const> tiny_grids, float blend,
                            std::uint32_t cell_px);

// JPEG in memory at quality 1…100 (0 is 1); Image with the encoder's text on failure.
core::Result<std::vector<std::uint8_t>> jpeg_bytes(const DecodedPicture& picture, std::uint8_t quality);

struct TileColours {
  Rgb avg{};
  std::vector<std::uint8_t> tiny;  // 12 × 12 RGB
};
// The centred square, as RGB, resized to 12 × 12 by the triangle filter, and its rounded mean.
TileColours signature_from_image(const DecodedPicture& picture);
// From a picture file (a grid thumbnail), decoded at 256 pixels or more.
core::Result<TileColours> tile_signature(const std::filesystem::path& path);

// The centred square of side min(width, height).
DecodedPicture centre_square(const DecodedPicture& picture);
// `source` copied into `canvas` (both RGB) with its top-left corner at (x, y), clipped.
void paste_into(DecodedPicture& canvas, const DecodedPicture& source, std::uint32_t x, std::uint32_t y);

}  // namespace moxel::image
