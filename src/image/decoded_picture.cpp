/*
 * Converts decoded rasters between layouts: to flat RGB, to grey, and to premultiplied RGBA and
 * back. The conversions that accept any layout take their stride from `channels_of` and
 * `bytes_per_sample`, then walk the pixels and bring samples to 8 bits through `sample8`, so
 * 16-bit and float precision ends here. When a conversion is needed and the buffer is shorter than
 * width × height pixels, no pixel is read and the result keeps its initial fill at the stated
 * size.
 */
#include "image/decoded_picture.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace moxel::image {
namespace {

// True with or without alpha: it says only that the first sample holds the whole colour, while
// alpha is asked for separately through `has_alpha`.
bool is_grey(PixelLayout layout) {
  return layout == PixelLayout::Grey8 || layout == PixelLayout::GreyAlpha8 || layout == PixelLayout::Grey16 ||
         layout == PixelLayout::GreyAlpha16;
}

// One sample as 8 bits: 16-bit values are rounded down by their high byte's scale, floats clamped.
std::uint8_t sample8(const std::uint8_t* p, PixelLayout layout) {
  switch (bytes_per_sample(layout)) {
    case 1: return *p;
    case 2: {
      std::uint16_t v;
      std::memcpy(&v, p, 2);
      // Adding half the divisor rounds to the nearest step: 128 gives 0, 129 gives 1 and 65535
      // gives 255. The largest sum, 16744192, fits in 32 bits.
      return static_cast<std::uint8_t>((std::uint32_t{v} * 255 + 32767) / 65535);
    }
    default: {
      float f;
      std::memcpy(&f, p, 4);
      // Written as a negation so that NaN, which fails the comparison, becomes 0 and does not
      // reach `lround`.
      if (!(f > 0.0f)) return 0;
      if (f >= 1.0f) return 255;
      return static_cast<std::uint8_t>(std::lround(f * 255.0f));
    }
  }
}

}  // namespace

std::size_t channels_of(PixelLayout layout) {
  switch (layout) {
    case PixelLayout::Grey8:
    case PixelLayout::Grey16: return 1;
    case PixelLayout::GreyAlpha8:
    case PixelLayout::GreyAlpha16: return 2;
    case PixelLayout::Rgb8:
    case PixelLayout::Rgb16:
    case PixelLayout::RgbF32: return 3;
    // The three RGBA layouts end here, and so would a new layout added without its own case.
    default: return 4;
  }
}

std::size_t bytes_per_sample(PixelLayout layout) {
  switch (layout) {
    case PixelLayout::Grey8:
    case PixelLayout::GreyAlpha8:
    case PixelLayout::Rgb8:
    case PixelLayout::Rgba8: return 1;
    case PixelLayout::RgbF32:
    case PixelLayout::RgbaF32: return 4;
    default: return 2;
  }
}

DecodedPicture to_rgb8(DecodedPicture&& picture, const Rgb& background) {
  // An Rgb8 picture gives up its buffer without a copy; any other layout goes to the const
  // overload, which builds a new one.
  if (picture.layout == PixelLayout::Rgb8) return std::move(picture);
  return to_rgb8(static_cast<const DecodedPicture&>(picture), background);
}

bool has_alpha(PixelLayout layout) {
  return layout == PixelLayout::GreyAlpha8 || layout == PixelLayout::Rgba8 || layout == PixelLayout::GreyAlpha16 ||
         layout == PixelLayout::Rgba16 || layout == PixelLayout::RgbaF32;
}

DecodedPicture to_rgb8(const DecodedPicture& picture, const Rgb& background) {
  DecodedPicture out{picture.width, picture.height, PixelLayout::Rgb8, {}};
  const std::size_t pixels = std::size_t{picture.width} * picture.height;
  if (picture.layout == PixelLayout::Rgb8) {
    out.samples = picture.samples;
    return out;
  }
  out.samples.resize(pixels * 3);
  // The background is laid down before any pixel is read, so a buffer too short for its size comes
  // back as a plain background picture.
  for (std::size_t i = 0; i < pixels; ++i) std::copy(background.begin(), background.end(), &out.samples[i * 3]);
  const std::size_t step = bytes_per_pixel(picture.layout);
  const std::size_t sample = bytes_per_sample(picture.layout);
  const std::uint8_t* in = picture.samples.data();
  std::uint8_t* o = out.samples.data();
  if (picture.samples.size() < pixels * step) return out;
  if (picture.layout == PixelLayout::Grey8) {
    for (std::size_t i = 0; i < pixels; ++i, o += 3) o[0] = o[1] = o[2] = in[i];
    return out;
  }
  const bool grey = is_grey(picture.layout);
  const bool alpha = has_alpha(picture.layout);
  // Alpha is the last channel: byte 3 of an Rgba8 pixel, byte 2 of GreyAlpha16, byte 12 of
  // RgbaF32.
  const std::size_t alpha_at = (channels_of(picture.layout) - 1) * sample;
  for (std::size_t i = 0; i < pixels; ++i, o += 3, in += step) {
    const std::uint32_t a = alpha ? sample8(in + alpha_at, picture.layout) : 255;
    const auto over = [a](std::uint32_t c, std::uint32_t under) {
      // Black at alpha 128 over white gives (0 + 255 × 127 + 127) / 255 = 127; at alpha 255 the
      // colour comes through unchanged.
      return static_cast<std::uint8_t>((c * a + under * (255 - a) + 127) / 255);
    };
    const std::uint8_t r = sample8(in, picture.layout);
    const std::uint8_t g = grey ? r : sample8(in + sample, picture.layout);
    const std::uint8_t b = grey ? r : sample8(in + 2 * sample, picture.layout);
    o[0] = over(r, background[0]);
    o[1] = over(g, background[1]);
    o[2] = over(b, background[2]);
  }
  return out;
}

DecodedPicture to_rgba8_premultiplied(const DecodedPicture& picture) {
  DecodedPicture out{picture.width, picture.height, PixelLayout::Rgba8, {}};
  const std::size_t pixels = std::size_t{picture.width} * picture.height;
  // All zeros is fully transparent, which is what a too short buffer returns.
  out.samples.assign(pixels * 4, 0);
  const std::size_t step = bytes_per_pixel(picture.layout);
  const std::size_t sample = bytes_per_sample(picture.layout);
  if (picture.samples.size() < pixels * step) return out;
  const bool grey = is_grey(picture.layout);
  const bool alpha = has_alpha(picture.layout);
  const std::size_t alpha_at = (channels_of(picture.layout) - 1) * sample;
  const std::uint8_t* in = picture.samples.data();
  std::uint8_t* o = out.samples.data();
  for (std::size_t i = 0; i < pixels; ++i, o += 4, in += step) {
    const std::uint32_t a = alpha ? sample8(in + alpha_at, picture.layout) : 255;
    // Colour 200 at alpha 128 is stored as 100, and dividing it back gives 199: the round trip can
    // lose a step, more at low alpha.
    const auto times_alpha = [a](std::uint32_t c) { return static_cast<std::uint8_t>((c * a + 127) / 255); };
    const std::uint8_t r = sample8(in, picture.layout);
    o[0] = times_alpha(r);
    o[1] = times_alpha(grey ? r : sample8(in + sample, picture.layout));
    o[2] = times_alpha(grey ? r : sample8(in + 2 * sample, picture.layout));
    o[3] = static_cast<std::uint8_t>(a);
  }
  return out;
}

// The layout does not record whether colours are premultiplied, so call this once per picture; a
// second pass would brighten the translucent pixels again.
void unpremultiply_rgba8(DecodedPicture& picture) {
  if (picture.layout != PixelLayout::Rgba8) return;
  for (std::size_t i = 0; i + 3 < picture.samples.size(); i += 4) {
    std::uint8_t* px = &picture.samples[i];
    const std::uint32_t a = px[3];
    // Alpha 0 has no colour to recover and would divide by zero. A colour above its alpha, as a
    // resize can leave, is capped: 60 at alpha 50 works out at 306 and becomes 255.
    for (int c = 0; c < 3; ++c)
      px[c] = a == 0 ? 0 : static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (px[c] * 255u + a / 2) / a));
  }
}

DecodedPicture to_grey8(const DecodedPicture& picture) {
  if (picture.layout == PixelLayout::Grey8) return picture;
  DecodedPicture out{picture.width, picture.height, PixelLayout::Grey8, {}};
  const std::size_t pixels = std::size_t{picture.width} * picture.height;
  out.samples.resize(pixels);
  const std::size_t step = bytes_per_pixel(picture.layout);
  const std::size_t sample = bytes_per_sample(picture.layout);
  // The samples are still zero here, so a too short buffer gives a black picture.
  if (picture.samples.size() < pixels * step) return out;
  const std::uint8_t* in = picture.samples.data();
  const bool grey = is_grey(picture.layout);
  for (std::size_t i = 0; i < pixels; ++i, in += step) {
    if (grey) {
      out.samples[i] = sample8(in, picture.layout);
    } else {
      // Samples are reduced to 8 bits before weighting; pure green gives 0.7152 × 255 = 182.376,
      // stored as 182.
      double luma = 0.2126 * sample8(in, picture.layout) + 0.7152 * sample8(in + sample, picture.layout) +
                    0.0722 * sample8(in + 2 * sample, picture.layout);
      out.samples[i] = static_cast<std::uint8_t>(std::clamp(std::lround(luma), 0L, 255L));
    }
  }
  return out;
}

}  // namespace moxel::image
