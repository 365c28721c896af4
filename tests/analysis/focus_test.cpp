#include "analysis/focus.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace moxel::analysis {
namespace {

Raster solid(std::uint32_t width, std::uint32_t height, std::uint8_t value) {
  return {width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 3, value)};
}

TEST(FocusViews, SizesAndPlacesFollowThePicture) {
  struct Case {
    std::uint32_t width, height;
    std::vector<std::uint32_t> sides;  // of every view, in order
  };
  const std::vector<Case> cases = {
      {896, 896, {896, 896, 448, 448, 448, 448, 448, 448, 448, 448, 448}},
      {1600, 1200, {896, 672, 672, 672, 336, 336, 336, 336, 336, 336, 336, 336, 336}},
      {2, 1, {2, 1, 1, 1, 1}},
      {1, 1, {1, 1, 1}},
  };
  for (const auto& c : cases) {
    auto views = make_focus_views(solid(c.width, c.height, 9).view());
    std::vector<std::uint32_t> sides;
    for (const auto& view : views) {
      EXPECT_EQ(view.width, view.height);
      sides.push_back(view.width);
    }
    EXPECT_EQ(sides, c.sides) << c.width << "x" << c.height;
  }
  EXPECT_EQ(view_offsets(0), std::vector<std::uint32_t>{0});
  EXPECT_EQ(view_offsets(1), (std::vector<std::uint32_t>{0, 1}));
  EXPECT_EQ(view_offsets(448), (std::vector<std::uint32_t>{0, 224, 448}));
}

TEST(FocusViews, CanvasPadsWithItsColourAndCropsSlide) {
  // A 1600 × 1200 picture works at 896 × 672 and sits at y = 112 of the canvas.
  auto views = make_focus_views(solid(1600, 1200, 200).view());
  const auto& canvas = views[0];
  auto at = [&](std::uint32_t x, std::uint32_t y) { return &canvas.rgb[(std::size_t{y} * 896 + x) * 3]; };
  EXPECT_EQ(at(0, 111)[0], 124);
  EXPECT_EQ(at(0, 111)[2], 104);
  EXPECT_EQ(at(0, 112)[0], 200);
  EXPECT_EQ(at(0, 783)[0], 200);
  EXPECT_EQ(at(0, 784)[1], 116);

  // A marked column shows where each crop begins.
  Raster picture = solid(300, 100, 0);
  for (std::uint32_t y = 0; y < 100; ++y) picture.rgb[(y * 300 + 100) * 3] = 255;
  auto crops = make_focus_views(picture.view());
  ASSERT_EQ(crops.size(), 1u + 3 + 9);
  EXPECT_EQ(crops[2].rgb[0], 255);  // the middle crop starts at x = 100
  EXPECT_EQ(crops[1].rgb[0], 0);
}

struct ScoreModel : SearchModel {
  std::vector<std::string> texts;
  std::vector<float> image_vector = {1.0f, 0.0f};
  core::Result<ClipEmbedding> embed_image(const RasterView&) override { return image_vector; }
  core::Result<ClipEmbedding> embed_text(std::string_view text) override {
    texts.emplace_back(text);
    if (text == "a picture of crash") return model_error("the search model crashed");
    return ClipEmbedding{texts.size() % 2 ? 1.0f : 0.0f, 1.0f};
  }
  std::string_view version() const override { return "test"; }
  void add_worker_sessions(std::size_t) override {}
  void shrink_pool() override {}
  std::size_t session_count() const override { return 1; }
};

TEST(FindQuery, SumsThreePromptsAndSkipsTheDescribedTag) {
  ScoreModel model;
  auto query = embed_find_query(model, "  beach ");
  ASSERT_TRUE(query.ok());
  EXPECT_EQ(model.texts, (std::vector<std::string>{"a photo of beach", "a picture of beach", "beach"}));
  EXPECT_NEAR((*query)[0], 2.0f / std::sqrt(13.0f), 1e-6);  // (2, 3) scaled
  EXPECT_FALSE(embed_find_query(model, "crash").ok());

  ScoreModel contrasts;
  EXPECT_EQ(embed_tag_contrasts(contrasts, " Dog ")->size(), 201u);
  EXPECT_EQ(embed_tag_contrasts(contrasts, "dogs")->size(), 202u);
  EXPECT_EQ(contrasts.texts[0], "a photo of people");
}

TEST(FindScore, ZScoreAgainstContrastsOrPlainCosine) {
  ScoreModel model;
  const ClipEmbedding query = {1.0f, 0.0f};
  std::vector<ClipEmbedding> five(5, ClipEmbedding{0.0f, 1.0f});
  auto plain = best_focus_view_score(model, query, five, solid(10, 10, 0).view());
  ASSERT_TRUE(plain.ok());
  EXPECT_FLOAT_EQ(*plain, 1.0f);

  std::vector<ClipEmbedding> many;
  many.reserve(10);
  for (int i = 0; i < 10; ++i) many.push_back({i % 2 ? 0.2f : 0.0f, 0.0f});  // mean 0.1, deviation 0.1
  auto z = best_focus_view_score(model, query, many, solid(10, 10, 0).view());
  ASSERT_TRUE(z.ok());
  EXPECT_NEAR(*z, 9.0f, 1e-4);
}

TEST(FindScore, LongVectorsScoreAsTheirPlainSums) {
  ScoreModel model;
  model.image_vector.assign(37, 0.0f);
  for (std::size_t i = 0; i < 37; ++i) model.image_vector[i] = std::sin(static_cast<float>(i));
  ClipEmbedding query(37);
  for (std::size_t i = 0; i < 37; ++i) query[i] = std::cos(static_cast<float>(i) * 0.3f);
  std::vector<ClipEmbedding> contrasts(12, ClipEmbedding(37));
  for (std::size_t c = 0; c < contrasts.size(); ++c)
    for (std::size_t i = 0; i < 37; ++i) contrasts[c][i] = std::sin(static_cast<float>(c * 37 + i) * 0.7f);
  auto dot = [](const ClipEmbedding& a, const ClipEmbedding& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) sum += double(a[i]) * b[i];
    return sum;
  };
  double mean = 0, squares = 0;
  for (const auto& c : contrasts) mean += dot(c, model.image_vector) / contrasts.size();
  for (const auto& c : contrasts) squares += std::pow(dot(c, model.image_vector) - mean, 2) / contrasts.size();
  auto z = best_focus_view_score(model, query, contrasts, solid(10, 10, 0).view());
  ASSERT_TRUE(z.ok());
  EXPECT_NEAR(*z, (dot(query, model.image_vector) - mean) / std::sqrt(squares), 1e-4);
}

// The model is handed windows on the working picture, not copies: each must hold the same pixels as
// the view made on its own, row by row across the stride.
TEST(FindScore, TheModelSeesEveryFocusViewAsMade) {
  struct Recorder : ScoreModel {
    std::vector<Raster> seen;
    core::Result<ClipEmbedding> embed_image(const RasterView& view) override {
      Raster copy{view.width, view.height, {}};
      for (std::uint32_t r = 0; r < view.height; ++r)
        copy.rgb.insert(copy.rgb.end(), view.pixel(0, r), view.pixel(0, r) + std::size_t{view.width} * 3);
      seen.push_back(std::move(copy));
      return image_vector;
    }
  };
  Raster picture{1000, 700, std::vector<std::uint8_t>(std::size_t{1000} * 700 * 3)};
  for (std::size_t i = 0; i < picture.rgb.size(); ++i) picture.rgb[i] = static_cast<std::uint8_t>(i * 7 % 251);
  Recorder model;
  ASSERT_TRUE(best_focus_view_score(model, {1.0f, 0.0f}, {}, picture.view()).ok());
  const auto made = make_focus_views(picture.view());
  ASSERT_EQ(model.seen.size(), made.size());
  for (std::size_t i = 0; i < made.size(); ++i) {
    EXPECT_EQ(model.seen[i].width, made[i].width) << i;
    EXPECT_TRUE(model.seen[i].rgb == made[i].rgb) << "view " << i;
  }
}

TEST(FindRanking, KeepsStandoutsBestFirst) {
  auto ranked = rank_find_hits({{1, 4.0f}, {2, 3.99f}, {3, NAN}, {4, 7.5f}});
  EXPECT_EQ(ranked.hits, (std::vector<FindHit>{{4, 7.5f}, {1, 4.0f}}));
  EXPECT_EQ(ranked.considered, 4u);
  EXPECT_EQ(ranked.threshold, 4.0f);
  std::vector<FindHit> lots;
  lots.reserve(500);
  for (int i = 0; i < 500; ++i) lots.push_back({i, 4.0f + static_cast<float>(i % 10)});
  auto best = rank_find_hits(lots);
  ASSERT_EQ(best.hits.size(), 300u);
  EXPECT_EQ(best.hits[0], (FindHit{9, 13.0f}));
  EXPECT_EQ(best.hits[49].photo_id, 499);
  EXPECT_EQ(rank_find_hits({}).considered, 0u);
}

}  // namespace
}  // namespace moxel::analysis
