// Face detection with YuNet: the picture scaled into the top-left of a 640 × 640 square, the
// twelve outputs decoded per anchor, overlaps suppressed, small and weak faces dropped.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/raster.hpp"
#include "core/core_error.hpp"

namespace moxel::analysis {

inline constexpr std::uint32_t kYunetSide = 640;

// One face: five landmarks (eyes, nose tip, mouth corners; x then y), the box and the score.
// Results hold fractions of the picture's width and height; the steps between hold input pixels.
struct FaceDetection {
  std::array<float, 10> landmarks{};
  float x = 0, y = 0, w = 0, h = 0;
  float score = 0;
  friend bool operator==(const FaceDetection&, const FaceDetection&) = default;
};

struct DetectorInput {
  std::vector<float> tensor;  // [1, 3, 640, 640], planes blue, green, red; samples 0…255
  float scaled_w = 0, scaled_h = 0;
};

// The output names in the order `YunetOutputs` holds them.
const std::array<std::string, 12>& yunet_output_names();
using YunetOutputs = std::array<std::vector<float>, 12>;

DetectorInput yunet_input(const RasterView& picture);
// The same into `input`, whose tensor keeps its memory: a worker that fills one for each of its
// photos reuses the pages of the last.
void fill_yunet_input(const RasterView& picture, DetectorInput& input);
// Candidates in input pixels, by stride then anchor; an output too short for its grid is an error.
core::Result<std::vector<FaceDetection>> decode_yunet_outputs(const YunetOutputs& outputs, float score_floor = 0.6f);
float box_iou(const FaceDetection& a, const FaceDetection& b);
std::vector<FaceDetection> suppress_overlaps(std::vector<FaceDetection> candidates, float iou_limit = 0.3f);
// Keeps faces at least 26 input pixels on their longer side scoring 0.85 or more, in fractions.
std::vector<FaceDetection> finish_detections(const std::vector<FaceDetection>& candidates, float scaled_w,
                                             float scaled_h);

}  // namespace moxel::analysis
