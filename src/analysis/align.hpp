// Face alignment for the recogniser: a similarity transform that carries the five reference
// points of a 112 × 112 face onto the detected landmarks, and a bilinear warp through it.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "analysis/raster.hpp"

namespace moxel::analysis {

inline constexpr std::uint32_t kAlignedSide = 112;

struct Similarity {
  float a = 1, b = 0, tx = 0, ty = 0;  // (x, y) ↦ (a x − b y + tx, b x + a y + ty)
};

using FivePoints = std::array<float, 10>;  // x then y for each point

const FivePoints& face_reference_points();
Similarity similarity_to_landmarks(const FivePoints& reference, const FivePoints& landmarks);
// The picture's sample at integer coordinates, black outside it.
std::array<float, 3> sample_pixel(const RasterView& picture, std::int64_t x, std::int64_t y);
// 112 × 112 RGB, rows packed, for landmarks in picture pixels.
Raster align_face(const RasterView& picture, const FivePoints& landmarks);
// [1, 3, 112, 112] planes red, green, blue; samples 0…255.
std::vector<float> sface_input(const Raster& aligned);

}  // namespace moxel::analysis
