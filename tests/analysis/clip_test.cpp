#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <thread>

#include "analysis/clip_pixels.hpp"
#include "analysis/search_model.hpp"
#include "analysis/tokenizer.hpp"
#include "solid_raster.hpp"
#include "temp_folder.hpp"
#include "test_server.hpp"

namespace moxel::analysis {
namespace {

using testing::kTestModels;
using testing::TempFolder;

using testing::solid;

class TokenizerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto loaded = Tokenizer::load(kTestModels / "clip" / "tokenizer.json");
    ASSERT_TRUE(loaded.ok()) << loaded.error().detail();
    tokenizer = std::make_unique<Tokenizer>(std::move(*loaded));
  }
  static inline std::unique_ptr<Tokenizer> tokenizer;
};

TEST_F(TokenizerTest, EncodesLikeClip) {
  struct Case {
    const char* text;
    std::vector<std::uint32_t> ids;
  };
  const std::vector<Case> cases = {
      {"a photo of a dog", {49406, 320, 1125, 539, 320, 1929, 49407}},
      {"  A  Photo\tof a DOG ", {49406, 320, 1125, 539, 320, 1929, 49407}},
      {"", {49406, 49407}},
      {"dog's", {49406, 1929, 6, 338, 49407}},       // "'s" is its own piece
      {"2024", {49406, 273, 271, 273, 275, 49407}},  // every digit alone
      {"e\xcc\x81", {49406, 127, 358, 49407}},       // composed to U+00E9 first
      {"\xc3\xa9", {49406, 127, 358, 49407}},
      {"cat<|endoftext|>", {49406, 2368, 49407, 49407}},  // a special token in the text
      {"dog!?", {49406, 1929, 0, 286, 49407}},            // punctuation runs stay together
  };
  for (const auto& c : cases) {
    auto ids = tokenizer->encode(c.text);
    ASSERT_TRUE(ids.ok()) << c.text << ": " << ids.error().detail();
    EXPECT_EQ(*ids, c.ids) << c.text;
  }
}

TEST_F(TokenizerTest, FitsToSeventySevenIds) {
  std::string long_text;
  for (int i = 0; i < 100; ++i) long_text += "dog ";
  auto ids = tokenizer->encode(long_text);
  ASSERT_TRUE(ids.ok());
  auto fitted = fit_clip_text_ids(*ids);
  ASSERT_EQ(fitted.size(), 77u);
  EXPECT_EQ(fitted[0], 49406);
  EXPECT_EQ(fitted[75], 1929);
  EXPECT_EQ(fitted[76], 49407);

  auto empty = fit_clip_text_ids(*tokenizer->encode(""));
  EXPECT_EQ(empty[0], 49406);
  EXPECT_EQ(empty[1], 49407);
  for (std::size_t i = 2; i < 77; ++i) EXPECT_EQ(empty[i], 0);

  std::vector<std::uint32_t> exact(77, 5);
  exact.back() = 9;
  EXPECT_EQ(fit_clip_text_ids(exact).back(), 9);
}

TEST(TokenizerFile, FailuresReadCannotLoadTokenizer) {
  TempFolder temp;
  const std::string good = testing::read_bytes(kTestModels / "clip" / "tokenizer.json");
  struct Case {
    const char* what;
    std::string content;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"trailing white space", good + "\n\t \n", true},
      {"trailing text", good + "x", false},
      {"not json", "{", false},
      {"no model", "{}", false},
  };
  for (const auto& c : cases) {
    std::ofstream(temp.path() / "tokenizer.json", std::ios::binary | std::ios::trunc) << c.content;
    auto loaded = Tokenizer::load(temp.path() / "tokenizer.json");
    EXPECT_EQ(loaded.ok(), c.ok) << c.what;
    if (!loaded.ok()) {
      EXPECT_EQ(loaded.error().detail().rfind("cannot load tokenizer: ", 0), 0u) << c.what;
    }
  }
  auto missing = Tokenizer::load(temp.path() / "absent.json");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().detail().rfind("cannot load tokenizer: ", 0), 0u);
}

TEST(ClipPixels, BlackAndWhiteGiveTheNormalisedExtremes) {
  struct Case {
    std::uint8_t value;
    float expected[3];
  };
  for (const auto& c :
       {Case{0, {-1.7922626f, -1.7520971f, -1.4802198f}}, Case{255, {1.9303361f, 2.0748837f, 2.1458971f}}}) {
    auto picture = solid(224, 224, c.value, c.value, c.value);
    auto pixels = prepare_clip_pixels(picture.view());
    ASSERT_EQ(pixels.size(), 150'528u);
    for (int plane = 0; plane < 3; ++plane) {
      EXPECT_NEAR(pixels[plane * kClipPlane], c.expected[plane], 1e-6) << int(c.value) << " plane " << plane;
      EXPECT_NEAR(pixels[plane * kClipPlane + kClipPlane - 1], c.expected[plane], 1e-6);
    }
  }
}

TEST(ClipPixels, PlanesAreRedGreenBlueRowMajor) {
  auto picture = solid(224, 224, 0, 0, 0);
  auto* p = &picture.rgb[(5 * 224 + 7) * 3];  // row 5, column 7
  p[0] = 255;
  auto pixels = prepare_clip_pixels(picture.view());
  EXPECT_NEAR(pixels[5 * 224 + 7], 1.9303361f, 1e-6);
  EXPECT_NEAR(pixels[kClipPlane + 5 * 224 + 7], -1.7520971f, 1e-6);
  EXPECT_NEAR(pixels[7 * 224 + 5], -1.7922626f, 1e-6);
}

TEST(ClipPixels, CoverSizeAndCentreCrop) {
  struct Case {
    std::uint32_t width, height;
    ClipGeometry expected;
  };
  for (const auto& c :
       {Case{4000, 3000, {299, 224, 37, 0}}, Case{100, 400, {224, 896, 0, 336}}, Case{224, 224, {224, 224, 0, 0}},
        Case{448, 224, {448, 224, 112, 0}}, Case{1, 5000, {224, 1'120'000, 0, 559'888}}}) {
    auto g = clip_geometry(c.width, c.height);
    EXPECT_EQ(g.scaled_width, c.expected.scaled_width) << c.width << "x" << c.height;
    EXPECT_EQ(g.scaled_height, c.expected.scaled_height) << c.width << "x" << c.height;
    EXPECT_EQ(g.crop_x, c.expected.crop_x) << c.width << "x" << c.height;
    EXPECT_EQ(g.crop_y, c.expected.crop_y) << c.width << "x" << c.height;
  }
}

TEST(ClipPixels, CropStartsWhereTheGeometrySays) {
  // Same size as its cover: the resampling keeps every sample, so the crop's first column shows.
  auto picture = solid(448, 224, 0, 0, 0);
  for (std::uint32_t y = 0; y < 224; ++y) picture.rgb[(y * 448 + 112) * 3 + 2] = 255;
  auto pixels = prepare_clip_pixels(picture.view());
  EXPECT_NEAR(pixels[2 * kClipPlane + 0], 2.1458971f, 1e-5);
  EXPECT_NEAR(pixels[2 * kClipPlane + 1], -1.4802198f, 1e-5);
}

TEST(ClipPixels, ScaledDownSolidStaysSolid) {
  auto picture = solid(640, 480, 10, 200, 90);
  auto pixels = prepare_clip_pixels(picture.view());
  const float red = (10 / 255.0f - 0.48145466f) / 0.26862954f;
  for (std::size_t p : {std::size_t{0}, kClipPlane / 2, kClipPlane - 1}) EXPECT_NEAR(pixels[p], red, 1e-5);
}

std::vector<float> unit(std::vector<float> v) {
  scale_to_unit_length(v);
  return v;
}

TEST(ClipModelTest, EchoModelsSeeThePreparedInputs) {
  auto model = load_clip_model(kTestModels / "clip-echo", 2);
  ASSERT_TRUE(model.ok()) << model.error().detail();
  auto picture = solid(300, 200, 30, 60, 90);
  picture.rgb[0] = 255;
  auto embedding = (*model)->embed_image(picture.view());
  ASSERT_TRUE(embedding.ok()) << embedding.error().detail();
  auto expected = unit(prepare_clip_pixels(picture.view()));
  ASSERT_EQ(embedding->size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); i += 997) EXPECT_FLOAT_EQ((*embedding)[i], expected[i]) << i;

  auto text = (*model)->embed_text("a photo of a dog");
  ASSERT_TRUE(text.ok()) << text.error().detail();
  std::vector<float> ids = {49406, 320, 1125, 539, 320, 1929, 49407};
  ids.resize(77, 0.0f);
  EXPECT_EQ(*text, unit(ids));
}

TEST(ClipModelTest, RealShapedModelGivesUnitVectorsAndManagesItsPool) {
  auto loaded = load_clip_model(kTestModels / "clip", 20);
  ASSERT_TRUE(loaded.ok()) << loaded.error().detail();
  auto& model = **loaded;
  EXPECT_EQ(model.version(), "clip-b32-q8-1");
  EXPECT_EQ(model.session_count(), 12u);
  model.shrink_pool();
  EXPECT_EQ(model.session_count(), 1u);
  model.add_worker_sessions(3);
  EXPECT_EQ(model.session_count(), 3u);

  auto red = model.embed_image(solid(50, 80, 250, 0, 0).view());
  auto red_again = model.embed_image(solid(64, 64, 250, 0, 0).view());
  auto text = model.embed_text("a photo of a cat");
  ASSERT_TRUE(red.ok() && red_again.ok() && text.ok());
  EXPECT_EQ(red->size(), 512u);
  EXPECT_EQ(text->size(), 512u);
  EXPECT_NEAR(dot_common(*red, *red), 1.0f, 1e-5);
  EXPECT_NEAR(dot_common(*red, *red_again), 1.0f, 1e-4);
  EXPECT_NEAR(dot_common(*text, *text), 1.0f, 1e-5);
}

TEST(ClipModelTest, ParallelEmbeddingsShareThePool) {
  auto loaded = load_clip_model(kTestModels / "clip", 3);
  ASSERT_TRUE(loaded.ok()) << loaded.error().detail();
  auto model = *loaded;
  const auto picture = solid(120, 90, 10, 140, 220);
  const auto expected = model->embed_image(picture.view());
  ASSERT_TRUE(expected.ok());
  std::atomic<int> mismatches{0};
  std::vector<std::thread> workers;
  workers.reserve(6);
  for (int t = 0; t < 6; ++t)
    workers.emplace_back([&] {
      for (int i = 0; i < 4; ++i) {
        auto got = model->embed_image(picture.view());
        if (!got.ok() || *got != *expected) ++mismatches;
      }
    });
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(mismatches.load(), 0);
}

TEST(ClipModelTest, LoadFailuresNameTheFile) {
  TempFolder temp;
  auto none = load_clip_model(temp.path(), 1);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().detail().rfind("cannot load tokenizer: ", 0), 0u);
  std::filesystem::copy_file(kTestModels / "clip" / "tokenizer.json", temp.path() / "tokenizer.json");
  auto no_vision = load_clip_model(temp.path(), 1);
  ASSERT_FALSE(no_vision.ok());
  EXPECT_EQ(no_vision.error().detail().rfind("cannot load vision.onnx: ", 0), 0u) << no_vision.error().detail();
  std::filesystem::copy_file(kTestModels / "clip" / "vision.onnx", temp.path() / "vision.onnx");
  std::ofstream(temp.path() / "text.onnx") << "not a model";
  auto bad_text = load_clip_model(temp.path(), 1);
  ASSERT_FALSE(bad_text.ok());
  EXPECT_EQ(bad_text.error().detail().rfind("cannot load text.onnx: ", 0), 0u) << bad_text.error().detail();
}

TEST(UnitLength, ZerosStayZeros) {
  std::vector<float> zeros(4, 0.0f);
  scale_to_unit_length(zeros);
  EXPECT_EQ(zeros, std::vector<float>(4, 0.0f));
  std::vector<float> v = {3, 4};
  scale_to_unit_length(v);
  EXPECT_FLOAT_EQ(v[0], 0.6f);
  EXPECT_FLOAT_EQ(dot_common({1, 2, 3}, {4, 5}), 14.0f);
}

}  // namespace
}  // namespace moxel::analysis

namespace moxel::analysis {
namespace {

TEST(ClipPixels, AVeryTallPictureIsCheapAndSolid) {
  Raster picture{1, 5000, std::vector<std::uint8_t>(5000 * 3, 255)};
  auto pixels = prepare_clip_pixels(picture.view());
  EXPECT_NEAR(pixels[0], 1.9303361f, 1e-5);
  EXPECT_NEAR(pixels[kClipPlane - 1], 1.9303361f, 1e-5);
}

}  // namespace
}  // namespace moxel::analysis
