// A decoded raster in memory and the conversions every consumer needs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace moxel::image {

enum class PixelLayout : std::uint8_t {
  Grey8,
  GreyAlpha8,
  Rgb8,
  Rgba8,
  Grey16,
  GreyAlpha16,
  Rgb16,
  Rgba16,
  RgbF32,
  RgbaF32,
};

std::size_t channels_of(PixelLayout layout);
std::size_t bytes_per_sample(PixelLayout layout);
inline std::size_t bytes_per_pixel(PixelLayout layout) { return channels_of(layout) * bytes_per_sample(layout); }

// Rows from the top, left to right, no padding; 16-bit and float samples in native byte order.
// Whatever this module hands out has the photo's orientation applied already.
struct DecodedPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelLayout layout = PixelLayout::Rgb8;
  std::vector<std::uint8_t> samples;

  std::size_t row_bytes() const { return std::size_t{width} * bytes_per_pixel(layout); }
};

using Rgb = std::array<std::uint8_t, 3>;
inline constexpr Rgb kWhite{255, 255, 255};

// Grey is copied to three channels, 16-bit and float samples brought to 8 bits, and a picture with
// alpha is laid over `background`: what is hidden under its transparent parts (lossy WebP keeps
// smeared colours there, most encoders black) never shows in a flat picture.
DecodedPicture to_rgb8(const DecodedPicture& picture, const Rgb& background = kWhite);
DecodedPicture to_rgb8(DecodedPicture&& picture, const Rgb& background = kWhite);
bool has_alpha(PixelLayout layout);
// 8-bit RGBA with each colour multiplied by its alpha (255 where the picture has none), so that
// shrinking averages no hidden colour of a transparent part into a visible one; grey is copied to
// three channels. `unpremultiply_rgba8` divides the colours back out after the shrinking.
DecodedPicture to_rgba8_premultiplied(const DecodedPicture& picture);
void unpremultiply_rgba8(DecodedPicture& picture);
// Rec. 709 luma (0.2126 R + 0.7152 G + 0.0722 B); alpha ignored; a Grey8 picture is copied as it is.
DecodedPicture to_grey8(const DecodedPicture& picture);

}  // namespace moxel::image
