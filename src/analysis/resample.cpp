/*
 * Resizes an RGB picture in two steps, rows into floats and then columns into bytes, with weights
 * worked out beforehand for each output row and column. A window is computed without the rest of
 * the resized picture, yet its weights come from the full target size, so its samples match the
 * same area of a full resize.
 */
#include <algorithm>
#include <cmath>

#include "analysis/raster.hpp"

namespace moxel::analysis {

namespace {

// Halfway between two pixels the near ones weigh 0.5625 each and the next ones out -0.0625 each, 1
// in total. The negative weights can push a sample beyond the range of a byte.
float catmull_rom(float x) {
  x = std::fabs(x);
  if (x < 1.0f) return (1.5f * x - 2.5f) * x * x + 1.0f;
  if (x < 2.0f) return ((-0.5f * x + 2.5f) * x - 4.0f) * x + 2.0f;
  return 0.0f;
}

float triangle(float x) {
  x = std::fabs(x);
  return x < 1.0f ? 1.0f - x : 0.0f;
}

// For each output position: the first input index and the normalised weights that follow it.
struct Taps {
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> count;
  std::vector<std::vector<float>> weights;
};

Taps make_taps(std::uint32_t in, std::uint32_t out, std::uint32_t from, std::uint32_t count, ResampleFilter filter) {
  const float support = filter == ResampleFilter::CatmullRom ? 2.0f : 1.0f;
  auto kernel = filter == ResampleFilter::CatmullRom ? catmull_rom : triangle;
  const float ratio = static_cast<float>(in) / static_cast<float>(out);
  const float spread = std::max(ratio, 1.0f);
  const float reach = support * spread;
  Taps taps;
  for (std::uint32_t o = from; o < from + count; ++o) {
    // Shrinking 4 pixels to 2 with the triangle gives ratio, spread and reach 2. Output 0 has its
    // centre at 1, so it takes inputs 0 to 2 with raw weights 0.75, 0.75 and 0.25; divided by
    // their sum of 1.75 they are about 0.43, 0.43 and 0.14.
    const float centre = (static_cast<float>(o) + 0.5f) * ratio;
    const auto left = static_cast<std::int64_t>(std::clamp<float>(std::floor(centre - reach), 0.0f, float(in - 1)));
    // The lower bound of left + 1 keeps at least one tap, and the upper bound keeps the last tap
    // inside the picture.
    const auto right = static_cast<std::int64_t>(
        std::clamp<float>(std::ceil(centre + reach), static_cast<float>(left + 1), static_cast<float>(in)));
    std::vector<float> weights;
    float sum = 0.0f;
    for (std::int64_t i = left; i < right; ++i) {
      const float w = kernel((static_cast<float>(i) - (centre - 0.5f)) / spread);
      weights.push_back(w);
      sum += w;
    }
    if (sum != 0.0f)
      for (auto& w : weights) w /= sum;
    taps.first.push_back(static_cast<std::uint32_t>(left));
    taps.count.push_back(static_cast<std::uint32_t>(weights.size()));
    taps.weights.push_back(std::move(weights));
  }
  return taps;
}

}  // namespace

Raster resample_window(const RasterView& picture, std::uint32_t width, std::uint32_t height, ResampleFilter filter,
                       std::uint32_t x0, std::uint32_t y0, std::uint32_t window_width, std::uint32_t window_height) {
  Raster out{window_width, window_height, std::vector<std::uint8_t>(std::size_t{window_width} * window_height * 3)};
  // An empty source or target gives a black window of the asked size. It also keeps make_taps from
  // dividing by zero or computing in - 1 for no input.
  if (picture.width == 0 || picture.height == 0 || width == 0 || height == 0) return out;
  // Rows first into floats, then columns; the samples are rounded once at the end.
  const Taps rows = make_taps(picture.height, height, y0, window_height, filter);
  const Taps columns = make_taps(picture.width, width, x0, window_width, filter);
  std::vector<float> tall(std::size_t{picture.width} * window_height * 3);
  for (std::uint32_t y = 0; y < window_height; ++y) {
    float* target = tall.data() + std::size_t{y} * picture.width * 3;
    for (std::uint32_t k = 0; k < rows.count[y]; ++k) {
      const float w = rows.weights[y][k];
      const std::uint8_t* source = picture.rgb + std::size_t{rows.first[y] + k} * picture.stride;
      for (std::size_t i = 0; i < std::size_t{picture.width} * 3; ++i) target[i] += w * source[i];
    }
  }
  for (std::uint32_t y = 0; y < window_height; ++y) {
    const float* source = tall.data() + std::size_t{y} * picture.width * 3;
    std::uint8_t* target = out.rgb.data() + std::size_t{y} * window_width * 3;
    for (std::uint32_t x = 0; x < window_width; ++x) {
      float sum[3] = {0, 0, 0};
      for (std::uint32_t k = 0; k < columns.count[x]; ++k) {
        const float w = columns.weights[x][k];
        const float* s = source + std::size_t{columns.first[x] + k} * 3;
        sum[0] += w * s[0];
        sum[1] += w * s[1];
        sum[2] += w * s[2];
      }
      // Clamped before the cast, since the sums can fall below 0 or exceed 255.
      for (int c = 0; c < 3; ++c)
        target[x * 3 + c] = static_cast<std::uint8_t>(std::clamp(std::round(sum[c]), 0.0f, 255.0f));
    }
  }
  return out;
}

Raster resample(const RasterView& picture, std::uint32_t width, std::uint32_t height, ResampleFilter filter) {
  return resample_window(picture, width, height, filter, 0, 0, width, height);
}

}  // namespace moxel::analysis
