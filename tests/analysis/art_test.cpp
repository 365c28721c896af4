#include "analysis/art.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "analysis/face_crops.hpp"

namespace moxel::analysis {
namespace {

// Art and real prompt vectors of one component, so that each score is 100 × that component.
ArtVectors one_dimensional(float art_score, float real_score) {
  ArtVectors v;
  v.art.assign(12, ClipEmbedding{art_score / 100});
  v.real.assign(4, ClipEmbedding{real_score / 100});
  return v;
}

TEST(ArtProbability, IsTheArtShareOfTheSoftmax) {
  struct Case {
    float art, real, expected;
    bool artwork;
  };
  const float e = std::exp(1.0f), e2 = std::exp(2.0f);
  for (const auto& c : {Case{30, 30, 0.75f, true}, Case{31, 30, 12 * e / (12 * e + 4), true},
                        Case{30, 31, 12 / (12 + 4 * e), false}, Case{30, 32, 12 / (12 + 4 * e2), false}}) {
    const float p = art_probability(one_dimensional(c.art, c.real), ClipEmbedding{1.0f});
    EXPECT_NEAR(p, c.expected, 1e-4) << c.art << " " << c.real;
    EXPECT_EQ(p >= 0.6f, c.artwork);
  }
  EXPECT_NEAR(art_probability(one_dimensional(30, 31), ClipEmbedding{1.0f}), 0.525f, 1e-3);
  EXPECT_NEAR(art_probability(one_dimensional(30, 32), ClipEmbedding{1.0f}), 0.289f, 1e-3);
}

struct RecordingModel : SearchModel {
  std::vector<std::string> texts;
  std::uint32_t image_width = 0, image_height = 0;
  bool fail_text = false;
  core::Result<ClipEmbedding> embed_image(const RasterView& picture) override {
    image_width = picture.width;
    image_height = picture.height;
    return ClipEmbedding{1.0f};
  }
  core::Result<ClipEmbedding> embed_text(std::string_view text) override {
    texts.emplace_back(text);
    if (fail_text && texts.size() == 13) return model_error("the search model crashed");
    return ClipEmbedding{texts.size() <= 12 ? 0.32f : 0.30f};
  }
  std::string_view version() const override { return "test"; }
  void add_worker_sessions(std::size_t) override {}
  void shrink_pool() override {}
  std::size_t session_count() const override { return 1; }
};

TEST(ArtworkCheck, EmbedsPromptsInOrderAndCropsTheFace) {
  RecordingModel model;
  auto vectors = prepare_art_vectors(model);
  ASSERT_TRUE(vectors.ok());
  ASSERT_EQ(model.texts.size(), 16u);
  EXPECT_EQ(model.texts[0], "a painting of a person");
  EXPECT_EQ(model.texts[12], "a photo of a real person");
  Raster picture{100, 80, std::vector<std::uint8_t>(std::size_t{100} * 80 * 3, 7)};
  auto verdict = is_artwork(model, *vectors, picture.view(), 0.4f, 0.4f, 0.1f, 0.1f);
  ASSERT_TRUE(verdict.ok());
  EXPECT_TRUE(*verdict);  // art prompts lead by 2
  EXPECT_EQ(model.image_width, 224u);
  EXPECT_EQ(model.image_height, 224u);

  RecordingModel failing;
  failing.fail_text = true;
  auto failed = prepare_art_vectors(failing);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().detail(), "the search model crashed");
}

TEST(SquareCrop, StaysInsideThePicture) {
  struct Case {
    const char* what;
    std::uint32_t width, height;
    float x, y, w, h;
    SquareCropArea expected;
  };
  const std::vector<Case> cases = {
      {"side 1.35 × the longer side", 1000, 1000, 0.45f, 0.4f, 0.1f, 0.2f, {365, 365, 270}},
      {"top-left corner", 1000, 800, 0.0f, 0.0f, 0.1f, 0.1f, {0, 0, 135}},
      {"bottom-right corner", 1000, 800, 0.95f, 0.95f, 0.05f, 0.05f, {932, 732, 67}},
      {"larger than the shorter side", 1000, 500, 0.1f, 0.1f, 0.8f, 0.8f, {250, 0, 500}},
      {"zero size", 100, 100, 0.5f, 0.5f, 0.0f, 0.0f, {49, 49, 1}},
  };
  for (const auto& c : cases) {
    auto area = square_crop_area(c.width, c.height, c.x, c.y, c.w, c.h, 0.35f);
    EXPECT_EQ(area.side, c.expected.side) << c.what;
    EXPECT_EQ(area.left, c.expected.left) << c.what;
    EXPECT_EQ(area.top, c.expected.top) << c.what;
  }
  Raster picture{10, 10, std::vector<std::uint8_t>(300, 0)};
  picture.rgb[std::size_t{4 * 10 + 4} * 3] = 200;  // the 1 × 1 square at (4.5, 4.5) cut to (4, 4)
  auto crop = square_crop(picture.view(), 0.5f, 0.5f, 0.0f, 0.0f, 0.35f, 96);
  EXPECT_EQ(crop.width, 96u);
  EXPECT_EQ(crop.rgb[0], 200);  // one pixel scaled up
}

TEST(FaceSizeQuery, PicksOneOfThreeSizes) {
  struct Case {
    std::optional<std::string_view> query;
    std::uint32_t size;
  };
  for (const auto& c :
       {Case{"s=160", 160}, Case{"s=+320", 320}, Case{"s=0320", 320}, Case{"s=200", 96}, Case{"a=1&s=320", 320},
        Case{"s=320&s=160", 320}, Case{"size=320", 96}, Case{"s=", 96}, Case{"s=4294967296", 96},
        Case{std::nullopt, 96}, Case{"s=+", 96}, Case{"s=-96", 96}, Case{"s=96x", 96}})
    EXPECT_EQ(parse_size_param(c.query), c.size) << (c.query ? *c.query : "none");
}

}  // namespace
}  // namespace moxel::analysis
