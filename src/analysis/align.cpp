/*
 * Turns a detected face into the recogniser's input in three steps: fit a transform, warp the
 * picture through it, split the result into colour planes. The transform leads from the aligned
 * square back into the picture, so every output pixel looks up its own source position and no
 * holes can appear. Positions outside the picture count as black, which lets faces at the edge
 * pass through the same path.
 */
#include "analysis/align.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace moxel::analysis {

namespace {

// Converting a float outside the range of the integer is undefined, so such values are held at the
// limits and NaN becomes 0. The upper limit rounds up to 2^63 as a float, which no longer fits,
// hence >= and not >.
std::int64_t floor_to_int(float value) {
  if (std::isnan(value)) return 0;
  const float f = std::floor(value);
  if (f <= static_cast<float>(std::numeric_limits<std::int64_t>::min()))
    return std::numeric_limits<std::int64_t>::min();
  if (f >= static_cast<float>(std::numeric_limits<std::int64_t>::max()))
    return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(f);
}

}  // namespace

const FivePoints& face_reference_points() {
  // Points are matched by index, so these pairs must stay in the same order as the landmarks.
  static const FivePoints points = {38.2946f, 51.6963f, 73.5318f, 51.5014f, 56.0252f,
                                    71.7366f, 41.5493f, 92.3655f, 70.7299f, 92.2041f};
  return points;
}

Similarity similarity_to_landmarks(const FivePoints& s, const FivePoints& d) {
  float msx = 0, msy = 0, mdx = 0, mdy = 0;
  for (std::size_t i = 0; i < 5; ++i) {
    msx += s[2 * i];
    msy += s[2 * i + 1];
    mdx += d[2 * i];
    mdy += d[2 * i + 1];
  }
  msx /= 5;
  msy /= 5;
  mdx /= 5;
  mdy /= 5;
  // Least-squares fit around the two centres: var is the spread of the source points, sa sums the
  // dot products and sb the cross products. Landmarks that are the reference doubled give sa = 2
  // var and sb = 0, so a = 2; a quarter turn gives sa = 0 and sb = var, so b = 1.
  float var = 0, sa = 0, sb = 0;
  for (std::size_t i = 0; i < 5; ++i) {
    const float sx = s[2 * i] - msx, sy = s[2 * i + 1] - msy;
    const float dx = d[2 * i] - mdx, dy = d[2 * i + 1] - mdy;
    var += sx * sx + sy * sy;
    sa += sx * dx + sy * dy;
    sb += sx * dy - sy * dx;
  }
  Similarity t;
  // When all source points coincide there is no scale or turn to find; a = 1 and b = 0 remain, and
  // the result is a plain shift.
  if (var > 0) {
    t.a = sa / var;
    t.b = sb / var;
  }
  // The shift is chosen so that the source centre lands exactly on the target centre.
  t.tx = mdx - (t.a * msx - t.b * msy);
  t.ty = mdy - (t.b * msx + t.a * msy);
  return t;
}

std::array<float, 3> sample_pixel(const RasterView& picture, std::int64_t x, std::int64_t y) {
  if (x < 0 || y < 0 || x >= picture.width || y >= picture.height) return {0, 0, 0};
  const std::uint8_t* p = picture.pixel(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
  return {float(p[0]), float(p[1]), float(p[2])};
}

Raster align_face(const RasterView& picture, const FivePoints& landmarks) {
  const Similarity t = similarity_to_landmarks(face_reference_points(), landmarks);
  Raster out{kAlignedSide, kAlignedSide, std::vector<std::uint8_t>(std::size_t{kAlignedSide} * kAlignedSide * 3)};
  for (std::uint32_t y = 0; y < kAlignedSide; ++y) {
    for (std::uint32_t x = 0; x < kAlignedSide; ++x) {
      const float fxp = static_cast<float>(x), fyp = static_cast<float>(y);
      const float u = t.a * fxp - t.b * fyp + t.tx, v = t.b * fxp + t.a * fyp + t.ty;
      const std::int64_t x0 = floor_to_int(u), y0 = floor_to_int(v);
      const float fx = u - std::floor(u), fy = v - std::floor(v);
      // Adding one to the largest integer would overflow, so a held coordinate stays where it is.
      const auto x1 = x0 == std::numeric_limits<std::int64_t>::max() ? x0 : x0 + 1;
      const auto y1 = y0 == std::numeric_limits<std::int64_t>::max() ? y0 : y0 + 1;
      const auto p00 = sample_pixel(picture, x0, y0), p10 = sample_pixel(picture, x1, y0);
      const auto p01 = sample_pixel(picture, x0, y1), p11 = sample_pixel(picture, x1, y1);
      for (int c = 0; c < 3; ++c) {
        // The four weights sum to 1: with fx = 0.25 and fy = 0.5 they are 0.375, 0.125, 0.375 and
        // 0.125.
        const float value =
            p00[c] * (1 - fx) * (1 - fy) + p10[c] * fx * (1 - fy) + p01[c] * (1 - fx) * fy + p11[c] * fx * fy;
        out.rgb[(std::size_t{y} * kAlignedSide + x) * 3 + c] =
            static_cast<std::uint8_t>(std::clamp(std::round(value), 0.0f, 255.0f));
      }
    }
  }
  return out;
}

std::vector<float> sface_input(const Raster& aligned) {
  constexpr std::size_t kPlane = std::size_t{kAlignedSide} * kAlignedSide;
  std::vector<float> tensor(3 * kPlane, 0.0f);
  // Pixel i goes to i, 12,544 + i and 25,088 + i. A raster shorter than expected leaves the rest
  // at zero instead of being read past its end.
  for (std::size_t i = 0; i < kPlane && i * 3 + 2 < aligned.rgb.size(); ++i)
    for (std::size_t c = 0; c < 3; ++c) tensor[c * kPlane + i] = aligned.rgb[i * 3 + c];
  return tensor;
}

}  // namespace moxel::analysis
