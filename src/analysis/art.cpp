/*
 * Decides whether a face belongs to a work of art by weighing its crop against two groups of text
 * prompts. The prompt vectors are made once by prepare_art_vectors and then passed to each check,
 * so a check costs one image embedding. The scores go through a softmax, and the share that falls
 * to the art group is held against a limit.
 */
#include "analysis/art.hpp"

#include <cmath>
#include <string_view>

#include "analysis/face_crops.hpp"

namespace moxel::analysis {

namespace {

constexpr std::string_view kArt[] = {"a painting of a person",
                                     "an oil painting portrait",
                                     "an old master portrait painting in a museum",
                                     "a renaissance painting of a face",
                                     "a drawing of a face",
                                     "a statue of a person",
                                     "a sculpture of a head",
                                     "a cartoon illustration of a person",
                                     "a toy figure or doll face",
                                     "a carved mask or figurine",
                                     "a mural of a face",
                                     "a mosaic of a person"};
constexpr std::string_view kReal[] = {"a photo of a real person", "a selfie of a person",
                                      "a candid photograph of a person's face", "a close-up photo of a person smiling"};

constexpr float kMargin = 0.35f;
constexpr std::uint32_t kCropSize = 224;
// Sharpens small differences before the softmax: a similarity higher by 0.01 adds 1 to the score
// and multiplies its weight by about 2.72.
constexpr float kScale = 100.0f;
constexpr float kArtworkLimit = 0.6f;

}  // namespace

// The first prompt that fails ends the preparation with its error, so a caller never receives a
// partly filled set.
core::Result<ArtVectors> prepare_art_vectors(SearchModel& model) {
  ArtVectors vectors;
  for (auto prompt : kArt) {
    auto vector = model.embed_text(prompt);
    if (!vector.ok()) return std::move(vector).error();
    vectors.art.push_back(std::move(*vector));
  }
  for (auto prompt : kReal) {
    auto vector = model.embed_text(prompt);
    if (!vector.ok()) return std::move(vector).error();
    vectors.real.push_back(std::move(*vector));
  }
  return vectors;
}

float art_probability(const ArtVectors& vectors, const ClipEmbedding& picture) {
  std::vector<float> scores;
  for (const auto& q : vectors.art) scores.push_back(kScale * dot_common(q, picture));
  for (const auto& q : vectors.real) scores.push_back(kScale * dot_common(q, picture));
  // Taking the largest score off each one keeps the exponentials at 1 or below; a score of 100
  // would overflow a float. The common factor cancels in the division, so the share is unchanged.
  float m = -INFINITY;
  for (float s : scores) m = std::fmax(m, s);
  float art = 0.0f, all = 0.0f;
  for (std::size_t i = 0; i < scores.size(); ++i) {
    const float e = std::exp(scores[i] - m);
    // Art scores were pushed first, so the index alone tells the groups apart.
    if (i < vectors.art.size()) art += e;
    all += e;
  }
  return art / all;
}

core::Result<bool> is_artwork(SearchModel& model, const ArtVectors& vectors, const RasterView& picture, float x,
                              float y, float w, float h) {
  if (picture.width == 0 || picture.height == 0) return model_error("the picture has no pixels");
  const Raster crop = square_crop(picture, x, y, w, h, kMargin, kCropSize);
  auto vector = model.embed_image(crop.view());
  if (!vector.ok()) return std::move(vector).error();
  // The share depends on how many prompts each group has: sixteen equal scores give 12/16 = 0.75,
  // which already counts as artwork. Changing the prompt lists therefore moves the verdict too.
  return art_probability(vectors, *vector) >= kArtworkLimit;
}

}  // namespace moxel::analysis
