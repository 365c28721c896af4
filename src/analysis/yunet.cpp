/*
 * Prepares a picture for the face detector and turns the detector's raw outputs into faces. The
 * steps run in a fixed order: fill_yunet_input scales the picture and records the scaled size,
 * decode_yunet_outputs reads candidates in input pixels, suppress_overlaps thins them out, and
 * finish_detections divides by the recorded size to get fractions. No state is kept between calls
 * beyond the input buffer the caller owns.
 */
#include "analysis/yunet.hpp"

#include <algorithm>
#include <cmath>

#include "analysis/model_error.hpp"
#include "analysis/tags.hpp"

namespace moxel::analysis {

namespace {

constexpr std::size_t kPlane = std::size_t{kYunetSide} * kYunetSide;
constexpr std::uint32_t kStrides[3] = {8, 16, 32};
constexpr float kMinSide = 26.0f;
constexpr float kMinScore = 0.85f;

// Limits the value before the cast, since converting an out-of-range float is undefined. At least
// 1 comes back: a 6000 × 4 picture has a scaled height of 0.43, which rounds to 0 and becomes 1.
std::uint32_t scaled_side(float side, float scale) {
  const float rounded = std::round(side * scale);
  std::uint32_t value = rounded <= 0.0f            ? 0
                        : rounded >= 4294967295.0f ? UINT32_MAX
                                                   : static_cast<std::uint32_t>(rounded);
  return std::clamp<std::uint32_t>(value, 1, kYunetSide);
}

void sort_by_score(std::vector<FaceDetection>& faces) {
  std::stable_sort(faces.begin(), faces.end(),
                   [](const FaceDetection& a, const FaceDetection& b) { return total_order_less(b.score, a.score); });
}

}  // namespace

const std::array<std::string, 12>& yunet_output_names() {
  static const std::array<std::string, 12> names = {"cls_8",  "cls_16",  "cls_32",  "obj_8", "obj_16", "obj_32",
                                                    "bbox_8", "bbox_16", "bbox_32", "kps_8", "kps_16", "kps_32"};
  return names;
}

DetectorInput yunet_input(const RasterView& picture) {
  DetectorInput input;
  fill_yunet_input(picture, input);
  return input;
}

void fill_yunet_input(const RasterView& picture, DetectorInput& input) {
  // Zeroes the whole square, so a reused buffer shows nothing of the previous picture outside the
  // new one.
  input.tensor.assign(3 * kPlane, 0.0f);
  input.scaled_w = 0;
  input.scaled_h = 0;
  if (picture.width == 0 || picture.height == 0) return;
  // The longer side fills the square: 1920 × 1080 becomes 640 × 360.
  const float scale = static_cast<float>(kYunetSide) / static_cast<float>(std::max(picture.width, picture.height));
  const std::uint32_t w = scaled_side(static_cast<float>(picture.width), scale);
  const std::uint32_t h = scaled_side(static_cast<float>(picture.height), scale);
  input.scaled_w = static_cast<float>(w);
  input.scaled_h = static_cast<float>(h);
  const Raster scaled = resample(picture, w, h, image::ResizeFilter::Triangle);
  for (std::uint32_t r = 0; r < h; ++r) {
    for (std::uint32_t c = 0; c < w; ++c) {
      const std::uint8_t* rgb = &scaled.rgb[(std::size_t{r} * w + c) * 3];
      // Rows of the tensor are a full 640 apart whatever the scaled width, while rows of `scaled`
      // are w apart.
      const std::size_t i = std::size_t{r} * kYunetSide + c;
      input.tensor[i] = rgb[2];
      input.tensor[kPlane + i] = rgb[1];
      input.tensor[2 * kPlane + i] = rgb[0];
    }
  }
}

core::Result<std::vector<FaceDetection>> decode_yunet_outputs(const YunetOutputs& outputs, float score_floor) {
  std::vector<FaceDetection> candidates;
  for (int level = 0; level < 3; ++level) {
    const std::uint32_t s = kStrides[level];
    const std::size_t n = kYunetSide / s;
    const auto& cls = outputs[level];
    const auto& obj = outputs[3 + level];
    const auto& bbox = outputs[6 + level];
    const auto& kps = outputs[9 + level];
    // Checked before the loop, which indexes up to these sizes: stride 8 has an 80 × 80 grid, so
    // 6400 scores and 25600 box values.
    if (cls.size() < n * n || obj.size() < n * n || bbox.size() < 4 * n * n || kps.size() < 10 * n * n)
      return model_error("the face model gave an output too short for stride " + std::to_string(s));
    const float stride = static_cast<float>(s);
    for (std::size_t k = 0; k < n * n; ++k) {
      const float score = std::sqrt(std::clamp(cls[k], 0.0f, 1.0f) * std::clamp(obj[k], 0.0f, 1.0f));
      // Written as a negation so that a NaN score is dropped too.
      if (!(score >= score_floor)) continue;
      const std::size_t grid_row = k / n;  // the anchor's cell in the n by n grid
      const float row = static_cast<float>(grid_row), col = static_cast<float>(k % n);
      FaceDetection face;
      // Offsets are in cells from the anchor's own: at stride 8, k = 165 is row 2, column 5, and
      // an x offset of 0.5 gives (0.5 + 5) × 8 = 44 pixels.
      const float cx = (bbox[4 * k] + col) * stride, cy = (bbox[4 * k + 1] + row) * stride;
      // The exponential keeps sizes from going negative; a raw 0 means one stride.
      face.w = std::exp(bbox[4 * k + 2]) * stride;
      face.h = std::exp(bbox[4 * k + 3]) * stride;
      face.x = cx - face.w / 2;
      face.y = cy - face.h / 2;
      for (int j = 0; j < 5; ++j) {
        face.landmarks[2 * j] = (kps[10 * k + 2 * j] + col) * stride;
        face.landmarks[2 * j + 1] = (kps[10 * k + 2 * j + 1] + row) * stride;
      }
      face.score = score;
      candidates.push_back(face);
    }
  }
  return candidates;
}

// Shared area over joint area: two 10 × 10 boxes shifted by 5 along x share 50 of 150, so 0.33.
// Boxes without any area give 0.
float box_iou(const FaceDetection& a, const FaceDetection& b) {
  const float iw = std::max(0.0f, std::min(a.x + a.w, b.x + b.w) - std::max(a.x, b.x));
  const float ih = std::max(0.0f, std::min(a.y + a.h, b.y + b.h) - std::max(a.y, b.y));
  const float inter = iw * ih;
  const float uni = a.w * a.h + b.w * b.h - inter;
  return uni > 0.0f ? inter / uni : 0.0f;
}

// Going from the highest score down means a face can only be displaced by one scoring at least as
// high.
std::vector<FaceDetection> suppress_overlaps(std::vector<FaceDetection> candidates, float iou_limit) {
  sort_by_score(candidates);
  std::vector<FaceDetection> kept;
  for (const auto& candidate : candidates) {
    bool overlaps = false;
    for (const auto& face : kept) overlaps = overlaps || box_iou(candidate, face) >= iou_limit;
    if (!overlaps) kept.push_back(candidate);
  }
  return kept;
}

// Both scaled sizes must be above zero, as they divide the coordinates.
std::vector<FaceDetection> finish_detections(const std::vector<FaceDetection>& candidates, float scaled_w,
                                             float scaled_h) {
  std::vector<FaceDetection> faces;
  for (const auto& c : candidates) {
    // The side is measured before the division, in input pixels: in a 1920 wide picture 26 of them
    // are 78 of its own.
    if (!(std::max(c.w, c.h) >= kMinSide) || !(c.score >= kMinScore)) continue;
    FaceDetection f = c;
    for (int j = 0; j < 5; ++j) {
      f.landmarks[2 * j] = std::clamp(c.landmarks[2 * j] / scaled_w, 0.0f, 1.0f);
      f.landmarks[2 * j + 1] = std::clamp(c.landmarks[2 * j + 1] / scaled_h, 0.0f, 1.0f);
    }
    f.x = std::clamp(c.x / scaled_w, 0.0f, 1.0f);
    f.y = std::clamp(c.y / scaled_h, 0.0f, 1.0f);
    // Taken from the clamped right edge, so a box over the border shrinks to its visible part: x =
    // -64, w = 128 on a width of 640 gives x = 0, w = 0.1.
    f.w = std::clamp((c.x + c.w) / scaled_w, 0.0f, 1.0f) - f.x;
    f.h = std::clamp((c.y + c.h) / scaled_h, 0.0f, 1.0f) - f.y;
    faces.push_back(f);
  }
  sort_by_score(faces);
  return faces;
}

}  // namespace moxel::analysis
