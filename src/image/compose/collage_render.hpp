// Collage pages: a sheet of paper at a print resolution, filled with one colour, with photo frames
// on it, each cropped to its frame's shape and optionally bordered, rounded and shadowed. The page
// size rule and the crop rule are shared with the photo mosaic.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/core_error.hpp"
#include "core/files.hpp"
#include "image/decoded_picture.hpp"

namespace moxel::image {

struct CollageFrame {
  std::string path;  // as the library stores it: a file path or a cloud reference
  float x = 0;
  float y = 0;
  float w = 0;
  float h = 0;
  float focus_x = 0.5F;
  float focus_y = 0.5F;
  float zoom = 1;
  // The photo's file as the caller opened it, decoded through it alone (`path` tells its kind), or
  // why it could not be opened, which the page tells as a photo that cannot be read; none: opened
  // by `path`, a cloud item fetched first. Frames of one photo may share it.
  std::shared_ptr<const core::Result<core::FileHandle>> file{};
};

struct CollagePage {
  std::vector<CollageFrame> frames;  // drawn in this order: later frames cover earlier ones
  float corner_mm = 0;
  float border_mm = 0;
  Rgb border{255, 255, 255};
  bool shadow = false;
  float paper_w_mm = 0;
  float paper_h_mm = 0;
  std::uint32_t dpi = 0;
  Rgb background{255, 255, 255};
};

inline constexpr std::uint32_t kLongestPageSide = 16384;

struct PixelSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

struct CropRect {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const CropRect&, const CropRect&) = default;
};

// round(max(mm, 0) / 25.4 × dpi), half away from zero, saturated to 32 bits; NaN counts as 0.
std::uint32_t mm_to_pixels(float mm, std::uint32_t dpi);

// Invalid for a resolution outside 72…600 dpi or a side above kLongestPageSide pixels.
core::Result<PixelSize> collage_page_size(float paper_w_mm, float paper_h_mm, std::uint32_t dpi);

// The largest crop of the target's shape, made `zoom` (1…4) times smaller and placed by the focus.
CropRect crop_for_cell(std::uint32_t picture_width, std::uint32_t picture_height, std::uint32_t target_width,
                       std::uint32_t target_height, float focus_x, float focus_y, float zoom);

// The shadow's blur sigma, its offset right and down, and the margin its blur reaches.
struct ShadowMetrics {
  float sigma = 1;
  std::uint32_t offset = 1;
  std::uint32_t margin = 3;
};
ShadowMetrics shadow_metrics(PixelSize page);

// Whether pixel (i, j) of a cw × ch cell lies inside the rounded rectangle of radius r.
bool inside_rounded_cell(std::uint32_t i, std::uint32_t j, std::uint32_t cw, std::uint32_t ch, std::uint32_t r);

// The page as 8-bit RGB. Invalid for a bad resolution or size, Image "{name} could not be read:
// {error}" for a photo that cannot be decoded.
core::Result<DecodedPicture> render_collage(const CollagePage& page);

}  // namespace moxel::image
