#include <gtest/gtest.h>

#include <cmath>

#include "analysis/align.hpp"
#include "analysis/face_models.hpp"
#include "analysis/search_model.hpp"
#include "analysis/yunet.hpp"
#include "solid_raster.hpp"
#include "temp_folder.hpp"
#include "test_server.hpp"

namespace moxel::analysis {
namespace {

using testing::solid;

constexpr std::size_t kPlane = 640 * 640;

TEST(YunetInput, ScalesIntoTheTopLeftCornerBlueFirst) {
  struct Case {
    std::uint32_t width, height;
    float scaled_w, scaled_h;
  };
  for (const auto& c : {Case{1000, 500, 640, 320}, Case{1, 3000, 1, 640}, Case{100, 50, 640, 320},
                        Case{640, 640, 640, 640}, Case{333, 1000, 213, 640}}) {
    auto picture = solid(c.width, c.height, 200, 100, 50);
    auto input = yunet_input(picture.view());
    EXPECT_EQ(input.scaled_w, c.scaled_w) << c.width << "x" << c.height;
    EXPECT_EQ(input.scaled_h, c.scaled_h) << c.width << "x" << c.height;
    ASSERT_EQ(input.tensor.size(), 3 * kPlane);
    EXPECT_EQ(input.tensor[0], 50.0f);
    EXPECT_EQ(input.tensor[kPlane], 100.0f);
    EXPECT_EQ(input.tensor[2 * kPlane], 200.0f);
    const auto last_row = static_cast<std::size_t>(c.scaled_h) - 1, last_col = static_cast<std::size_t>(c.scaled_w) - 1;
    EXPECT_EQ(input.tensor[last_row * 640 + last_col], 50.0f);
    if (c.scaled_h < 640) {
      EXPECT_EQ(input.tensor[(last_row + 1) * 640], 0.0f);
    }
    if (c.scaled_w < 640) {
      EXPECT_EQ(input.tensor[last_col + 1], 0.0f);
    }
  }
}

TEST(YunetInput, AnInputFilledAgainHoldsOnlyTheNewPicture) {
  // A worker fills one input for photo after photo: nothing of a larger or a brighter picture
  // before may stay in it.
  auto large = solid(1000, 1000, 250, 250, 250);
  auto small = solid(100, 50, 10, 20, 30);
  auto empty = solid(0, 0, 0, 0, 0);
  for (const auto* picture : {&small, &empty}) {
    DetectorInput reused;
    fill_yunet_input(large.view(), reused);
    fill_yunet_input(picture->view(), reused);
    const DetectorInput fresh = yunet_input(picture->view());
    EXPECT_EQ(reused.scaled_w, fresh.scaled_w) << picture->view().width;
    EXPECT_EQ(reused.scaled_h, fresh.scaled_h) << picture->view().width;
    EXPECT_EQ(reused.tensor, fresh.tensor) << picture->view().width;
  }
}

YunetOutputs empty_outputs() {
  YunetOutputs outputs;
  for (int level = 0; level < 3; ++level) {
    const std::size_t n = 640 >> (3 + level);
    outputs[level].assign(n * n, 0.0f);
    outputs[3 + level].assign(n * n, 0.0f);
    outputs[6 + level].assign(4 * n * n, 0.0f);
    outputs[9 + level].assign(10 * n * n, 0.0f);
  }
  return outputs;
}

void put_anchor(YunetOutputs& outputs, int level, std::size_t k, float cls, float obj, std::array<float, 4> box) {
  outputs[level][k] = cls;
  outputs[3 + level][k] = obj;
  for (int i = 0; i < 4; ++i) outputs[6 + level][4 * k + i] = box[i];
  for (int j = 0; j < 10; ++j) outputs[9 + level][10 * k + j] = 0.1f * j;
}

TEST(YunetDecode, AnchorsBecomeBoxesInInputPixels) {
  auto outputs = empty_outputs();
  put_anchor(outputs, 0, 10 * 80 + 20, 0.9f, 0.9f, {0.5f, 0.5f, std::log(8.0f), std::log(10.0f)});
  put_anchor(outputs, 2, 3 * 20 + 4, 0.5f, 0.5f, {0, 0, 0, 0});  // score 0.5: skipped
  put_anchor(outputs, 1, 0, 2.0f, 0.36f, {0, 0, 0, 0});          // cls clamped to 1: score 0.6
  auto candidates = decode_yunet_outputs(outputs);
  ASSERT_TRUE(candidates.ok());
  ASSERT_EQ(candidates->size(), 2u);
  const auto& face = (*candidates)[0];
  EXPECT_NEAR(face.score, 0.9f, 1e-6);
  EXPECT_NEAR(face.w, 64.0f, 1e-4);
  EXPECT_NEAR(face.h, 80.0f, 1e-4);
  EXPECT_NEAR(face.x, 164.0f - 32.0f, 1e-4);
  EXPECT_NEAR(face.y, 84.0f - 40.0f, 1e-4);
  EXPECT_NEAR(face.landmarks[0], 160.0f, 1e-4);           // (0 + 20) × 8
  EXPECT_NEAR(face.landmarks[9], (0.9f + 10) * 8, 1e-4);  // last y
  EXPECT_NEAR((*candidates)[1].score, 0.6f, 1e-6);
  EXPECT_NEAR((*candidates)[1].w, 16.0f, 1e-5);

  outputs[9 + 2].pop_back();
  EXPECT_FALSE(decode_yunet_outputs(outputs).ok());
}

FaceDetection box(float x, float y, float w, float h, float score) {
  FaceDetection face;
  face.x = x;
  face.y = y;
  face.w = w;
  face.h = h;
  face.score = score;
  return face;
}

TEST(YunetSuppress, OverlapOfPointThreeSuppresses) {
  EXPECT_FLOAT_EQ(box_iou(box(0, 0, 1, 3, 0), box(0, 0, 1, 10, 0)), 0.3f);
  auto kept = suppress_overlaps({box(0, 0, 1, 3, 0.8f), box(0, 0, 1, 10, 0.9f), box(50, 50, 5, 5, 0.7f)});
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].score, 0.9f);
  EXPECT_EQ(kept[1].score, 0.7f);
  // Equal scores: the earlier candidate wins.
  auto tie = suppress_overlaps({box(0, 0, 10, 10, 0.9f), box(1, 0, 10, 10, 0.9f)});
  ASSERT_EQ(tie.size(), 1u);
  EXPECT_EQ(tie[0].x, 0.0f);
  EXPECT_EQ(suppress_overlaps({box(0, 0, 10, 10, 0.9f), box(20, 0, 10, 10, 0.95f)}).size(), 2u);
}

TEST(YunetFinish, FiltersAndTurnsIntoFractions) {
  struct Case {
    const char* what;
    FaceDetection candidate;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"tall enough", box(10, 10, 25.9f, 40, 0.9f), true},
      {"too small", box(10, 10, 25.9f, 25.9f, 0.9f), false},
      {"too weak", box(10, 10, 100, 100, 0.84f), false},
      {"exactly the limits", box(10, 10, 26, 20, 0.85f), true},
  };
  for (const auto& c : cases) EXPECT_EQ(finish_detections({c.candidate}, 640, 320).size(), c.kept ? 1u : 0u) << c.what;

  auto candidate = box(600, 160, 80, 40, 0.9f);
  candidate.landmarks = {620, 170, 700, 170, 640, 180, 610, 190, 630, -5};
  auto faces = finish_detections({box(0, 0, 64, 32, 0.86f), candidate}, 640, 320);
  ASSERT_EQ(faces.size(), 2u);
  const auto& f = faces[0];  // best score first
  EXPECT_FLOAT_EQ(f.x, 600.0f / 640);
  EXPECT_FLOAT_EQ(f.x + f.w, 1.0f);  // clipped at the right edge
  EXPECT_FLOAT_EQ(f.y, 0.5f);
  EXPECT_FLOAT_EQ(f.h, 40.0f / 320);
  EXPECT_FLOAT_EQ(f.landmarks[2], 1.0f);
  EXPECT_FLOAT_EQ(f.landmarks[9], 0.0f);
  EXPECT_FLOAT_EQ(faces[1].w, 0.1f);
}

TEST(FaceAlignment, ReferenceLandmarksReproduceThePicture) {
  Raster picture{112, 112, {}};
  for (std::size_t i = 0; i < 112 * 112 * 3; ++i) picture.rgb.push_back(static_cast<std::uint8_t>((i * 31) % 256));
  const auto t = similarity_to_landmarks(face_reference_points(), face_reference_points());
  EXPECT_NEAR(t.a, 1.0f, 1e-5);
  EXPECT_NEAR(t.b, 0.0f, 1e-5);
  EXPECT_NEAR(t.tx, 0.0f, 1e-3);
  EXPECT_NEAR(t.ty, 0.0f, 1e-3);
  auto aligned = align_face(picture.view(), face_reference_points());
  std::size_t differ = 0;
  for (std::size_t i = 0; i < aligned.rgb.size(); ++i) differ += aligned.rgb[i] != picture.rgb[i];
  EXPECT_LT(differ, aligned.rgb.size() / 100);  // single-precision rounding at most
}

TEST(FaceAlignment, ScaleRotationAndShiftAreRecovered) {
  FivePoints moved;
  const auto& s = face_reference_points();
  // Twice the size, turned a quarter, shifted by (300, 40).
  for (int i = 0; i < 5; ++i) {
    moved[2 * i] = -2 * s[2 * i + 1] + 300;
    moved[2 * i + 1] = 2 * s[2 * i] + 40;
  }
  auto t = similarity_to_landmarks(s, moved);
  EXPECT_NEAR(t.a, 0.0f, 1e-4);
  EXPECT_NEAR(t.b, 2.0f, 1e-4);
  EXPECT_NEAR(t.tx, 300.0f, 1e-2);
  EXPECT_NEAR(t.ty, 40.0f, 1e-2);

  // Coinciding landmarks: the spread is measured on the reference points, so every aligned
  // pixel maps to the one landmark.
  FivePoints same = {5, 5, 5, 5, 5, 5, 5, 5, 5, 5};
  auto collapsed = similarity_to_landmarks(s, same);
  EXPECT_EQ(collapsed.a, 0.0f);
  EXPECT_EQ(collapsed.b, 0.0f);
  EXPECT_FLOAT_EQ(collapsed.tx, 5.0f);
  EXPECT_FLOAT_EQ(collapsed.ty, 5.0f);
}

TEST(FaceAlignment, OutsideThePictureIsBlack) {
  auto picture = solid(100, 100, 255, 255, 255);
  FivePoints corner;
  for (int i = 0; i < 10; ++i) corner[i] = face_reference_points()[i] - 56.0f;  // face centred on (0, 0)
  auto aligned = align_face(picture.view(), corner);
  EXPECT_EQ(aligned.rgb[0], 0);                        // top-left: outside
  EXPECT_EQ(aligned.rgb[(111 * 112 + 111) * 3], 255);  // bottom-right: inside
  EXPECT_EQ(sample_pixel(picture.view(), -1, 0)[0], 0.0f);
  EXPECT_EQ(sample_pixel(picture.view(), 100, 0)[0], 0.0f);
  EXPECT_EQ(sample_pixel(picture.view(), 99, 99)[2], 255.0f);
}

TEST(FaceAlignment, RecogniserInputIsRedFirst) {
  auto aligned = solid(112, 112, 1, 2, 3);
  auto tensor = sface_input(aligned);
  ASSERT_EQ(tensor.size(), 37'632u);
  EXPECT_EQ(tensor[0], 1.0f);
  EXPECT_EQ(tensor[112 * 112], 2.0f);
  EXPECT_EQ(tensor[2 * 112 * 112 + 5], 3.0f);
}

TEST(FaceModelsTest, DetectsAndDescribesWithTheTestModels) {
  auto loaded = load_face_models_with(testing::kTestModels / "faces", 20);
  ASSERT_TRUE(loaded.ok()) << loaded.error().detail();
  auto& models = **loaded;
  EXPECT_EQ(models.version(), "yunet2023mar-sface2021dec-1");
  EXPECT_EQ(models.session_count(), 12u);
  models.shrink_pools();
  EXPECT_EQ(models.session_count(), 1u);
  EXPECT_EQ(models.recogniser_session_count(), 1u);
  models.add_worker_sessions(2);
  EXPECT_EQ(models.session_count(), 2u);

  // The test detector always finds one face at (132, 44) 64 × 80 input pixels.
  auto picture = solid(1280, 640, 90, 120, 150);
  auto faces = models.detect(picture.view());
  ASSERT_TRUE(faces.ok()) << faces.error().detail();
  ASSERT_EQ(faces->size(), 1u);
  const auto& face = (*faces)[0];
  EXPECT_NEAR(face.score, 0.95f, 1e-6);
  EXPECT_NEAR(face.x, 132.0f / 640, 1e-5);
  EXPECT_NEAR(face.y, 44.0f / 320, 1e-5);
  EXPECT_NEAR(face.h, 80.0f / 320, 1e-5);

  auto first = models.embed(picture.view(), face);
  auto second = models.embed(picture.view(), face);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(first->size(), 128u);
  EXPECT_NEAR(dot_common(*first, *first), 1.0f, 1e-5);
}

TEST(FaceModelsTest, LoadFailureNamesTheFile) {
  testing::TempFolder temp;
  auto none = load_face_models_with(temp.path(), 1);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().detail().rfind("cannot load yunet.onnx: ", 0), 0u);
  std::filesystem::copy_file(testing::kTestModels / "faces" / "yunet.onnx", temp.path() / "yunet.onnx");
  auto no_sface = load_face_models_with(temp.path(), 1);
  ASSERT_FALSE(no_sface.ok());
  EXPECT_EQ(no_sface.error().detail().rfind("cannot load sface.onnx: ", 0), 0u);
}

}  // namespace
}  // namespace moxel::analysis
