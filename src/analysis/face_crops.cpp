/*
 * Cuts a square around a face box given in fractions of the picture, and can return it as a JPEG.
 * The area is computed first and kept inside the picture, then resampled to the wanted size; the
 * JPEG functions add conversion, decoding and encoding around that. The size parser stands apart
 * and limits a request to a few sizes.
 */
#include "analysis/face_crops.hpp"

#include <algorithm>
#include <cmath>

#include "image/jpeg_copies.hpp"
#include "image/photo_decode.hpp"

namespace moxel::analysis {

SquareCropArea square_crop_area(std::uint32_t width, std::uint32_t height, float x, float y, float w, float h,
                                float margin) {
  const float image_w = static_cast<float>(width), image_h = static_cast<float>(height);
  const float m = std::min(image_w, image_h);
  // In a 640 × 480 picture, a box at 0.25, 0.25 of size 0.2 × 0.2 with margin 0.35 gives 1.35 ×
  // 128 = 172.8. Its centre is (224, 168), so the cut starts at (137, 81) with side 172.
  float side = (1.0f + margin) * std::max(w * image_w, h * image_h);
  side = std::min(std::max(side, 1.0f), m);
  const float cx = (x + w * 0.5f) * image_w, cy = (y + h * 0.5f) * image_h;
  // Near an edge the square slides inwards and keeps its size, so the face may sit off centre.
  const float left = std::min(std::max(0.0f, cx - side * 0.5f), image_w - side);
  const float top = std::min(std::max(0.0f, cy - side * 0.5f), image_h - side);
  SquareCropArea area;
  area.side = static_cast<std::uint32_t>(std::max(std::floor(side), 1.0f));
  area.left = left > 0 ? static_cast<std::uint32_t>(left) : 0;
  area.top = top > 0 ? static_cast<std::uint32_t>(top) : 0;
  // The cut never leaves the picture, whatever the rounding did.
  area.side = std::min({area.side, width, height});
  // The side is limited first; otherwise these unsigned subtractions could wrap round.
  area.left = std::min(area.left, width - area.side);
  area.top = std::min(area.top, height - area.side);
  return area;
}

Raster square_crop(const RasterView& picture, float x, float y, float w, float h, float margin, std::uint32_t size) {
  if (picture.width == 0 || picture.height == 0) return {};
  const auto area = square_crop_area(picture.width, picture.height, x, y, w, h, margin);
  // No pixels are copied: the view keeps the whole picture's stride, so its rows are still found
  // correctly.
  const RasterView square{area.side, area.side, picture.stride, picture.pixel(area.left, area.top)};
  return resample(square, size, size, image::ResizeFilter::Triangle);
}

core::Result<std::vector<std::uint8_t>> face_crop_jpeg(const image::DecodedPicture& picture, float x, float y, float w,
                                                       float h, std::uint32_t size) {
  constexpr float kCropMargin = 0.35f;
  constexpr int kQuality = 85;
  if (picture.width == 0 || picture.height == 0 || size == 0)
    return core::CoreError::image("the picture has no pixels to cut a face from");
  const image::DecodedPicture rgb = image::to_rgb8(picture);
  // The view refers to the converted picture, which has to live until the crop is made.
  const RasterView view = view_of(rgb);
  Raster crop = square_crop(view, x, y, w, h, kCropMargin, size);
  return image::encode_jpeg(
      image::DecodedPicture{crop.width, crop.height, image::PixelLayout::Rgb8, std::move(crop.rgb)}, kQuality);
}

core::Result<std::vector<std::uint8_t>> face_thumbnail_jpeg(std::span<const std::uint8_t> bytes, float x, float y,
                                                            float w, float h, std::uint32_t size) {
  auto picture = image::decode_picture_bytes(bytes);
  if (!picture.ok()) return std::move(picture).error();
  return face_crop_jpeg(*picture, x, y, w, h, size);
}

std::uint32_t parse_size_param(std::optional<std::string_view> query) {
  constexpr std::uint32_t kDefault = 96;
  if (!query) return kDefault;
  std::string_view rest = *query;
  std::optional<std::string_view> value;
  while (true) {
    // The first piece starting with s= decides, even if its value is unusable: a=1&s=160 gives
    // 160, but s=5&s=160 gives 96.
    const auto amp = rest.find('&');
    const auto piece = rest.substr(0, amp);
    if (piece.substr(0, 2) == "s=") {
      value = piece.substr(2);
      break;
    }
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  if (!value || value->empty()) return kDefault;
  std::string_view digits = *value;
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return kDefault;
  std::uint64_t number = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return kDefault;
    number = number * 10 + static_cast<std::uint64_t>(c - '0');
    // Checking after every digit keeps the number far below the 64-bit limit, however long the
    // text is.
    if (number > UINT32_MAX) return kDefault;
  }
  // Any other size falls back to 96, so a request cannot ask for arbitrary dimensions.
  return number == 96 || number == 160 || number == 320 ? static_cast<std::uint32_t>(number) : kDefault;
}

}  // namespace moxel::analysis
