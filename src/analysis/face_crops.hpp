// Square crops around faces: for the artwork check and the face pictures of the library.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "analysis/raster.hpp"
#include "core/core_error.hpp"
#include "image/decoded_picture.hpp"

namespace moxel::analysis {

struct SquareCropArea {
  std::uint32_t left = 0, top = 0, side = 0;  // in picture pixels
};

// The square (1 + margin) times the box's longer side, kept inside the picture.
SquareCropArea square_crop_area(std::uint32_t width, std::uint32_t height, float x, float y, float w, float h,
                                float margin);
// That square resized to size × size with a triangle filter; a picture without pixels gives an
// empty raster.
Raster square_crop(const RasterView& picture, float x, float y, float w, float h, float margin, std::uint32_t size);

// The face picture of the People screens: the square around the box (margin 0.35) at size × size,
// as JPEG of quality 85. The picture must be in the frame the box was found in.
core::Result<std::vector<std::uint8_t>> face_crop_jpeg(const image::DecodedPicture& picture, float x, float y, float w,
                                                       float h, std::uint32_t size);
// The same from encoded bytes, decoded by their content with no orientation applied; the error is
// the decoder's or the encoder's text.
core::Result<std::vector<std::uint8_t>> face_thumbnail_jpeg(std::span<const std::uint8_t> bytes, float x, float y,
                                                            float w, float h, std::uint32_t size);

// The face picture size a query asks for ("s=160"): 96, 160 or 320, else 96.
std::uint32_t parse_size_param(std::optional<std::string_view> query);

}  // namespace moxel::analysis
