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
#include "image/compose/mosaic_match.hpp"
#include "image/decoded_picture.hpp"

namespace moxel::image {

inline constexpr std::uint32_t kMosaicLongestSide = 16384;
inline constexpr std::uint32_t kMosaicSamplePerCell = 8;

// Millimetres at `dpi`, rounded half away from zero; at least 1.
std::uint32_t mm_to_px(float mm, std::uint32_t dpi);

// The page in pixels; Invalid when the dpi lies outside 72…600 or a side is above 16384.
core::Result<std::pair<std::uint32_t, std::uint32_t>> mosaic_page_size(float paper_w_mm, float paper_h_mm,
                                                                       std::uint32_t dpi);

// (cols, rows), each at least 1.
std::pair<std::uint32_t, std::uint32_t> mosaic_grid(std::uint32_t page_w, std::uint32_t page_h, std::uint32_t tile_px);

struct CropRect {
  std::uint32_t x = 0, y = 0, w = 1, h = 1;
  friend bool operator==(const CropRect&, const CropRect&) = default;
};
// The largest region of the target's shape inside the picture, shrunk by the zoom (1…4) and
// placed by the focus (0…1).
CropRect crop_for_target(std::uint32_t width, std::uint32_t height, std::uint32_t target_w, std::uint32_t target_h,
                         float focus_x, float focus_y, float zoom);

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
