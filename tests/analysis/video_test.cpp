/*
 * Checks how sampled video frames become one search vector, a set of distinct faces and a grid
 * thumbnail. The first tests call the vector and face helpers directly; the others run
 * analyze_video on a context whose sampler hands out frames made in the test. Each frame has one
 * flat grey level, and the fake models turn the first pixel into a vector or a box size, so the
 * expected numbers can be worked out from the levels. The fakes and the fixture also record calls,
 * picture sizes, progress steps and announcements, which the tests read after the analysis has
 * returned.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "analysis/video_analysis.hpp"
#include "analysis/video_summaries.hpp"
#include "core/working_registry.hpp"
#include "image/photo_decode.hpp"
#include "image/thumbs.hpp"
#include "temp_folder.hpp"

namespace moxel::analysis {
namespace {

using image::DecodedPicture;
using image::VideoFrame;

TEST(VideoVector, SumsFramesOfTheFirstLengthAtUnitLength) {
  // The first two frames add up to (3, 4, 0, ...) with length 5, which gives 0.6 and 0.8. The
  // third has 256 values where the first has 512, so it is left out; its ones would otherwise show
  // at index 2.
  std::vector<ClipEmbedding> frames = {ClipEmbedding(512, 0.0f), ClipEmbedding(512, 0.0f), ClipEmbedding(256, 1.0f)};
  frames[0][0] = 3.0f;
  frames[1][1] = 4.0f;
  auto v = video_vector(frames);
  ASSERT_TRUE(v);
  ASSERT_EQ(v->size(), 512u);
  EXPECT_FLOAT_EQ((*v)[0], 0.6f);
  EXPECT_FLOAT_EQ((*v)[1], 0.8f);
  EXPECT_FLOAT_EQ((*v)[2], 0.0f);

  // No frames, a sum of zero and vectors without values all leave nothing to scale to unit length,
  // so the result is empty rather than a vector of zeros.
  EXPECT_FALSE(video_vector({}));
  EXPECT_FALSE(video_vector({{1.0f, -2.0f}, {-1.0f, 2.0f}}));  // opposites cancel out
  EXPECT_FALSE(video_vector({{}, {}}));
}

// Faces are chosen from the largest down, but the answer lists their indexes in input order: the
// choice runs 3, 4, 1 and the result is 1, 3, 4. Index 2 drops out because the larger index 4
// already stands for the same person.
TEST(DistinctVideoFaces, OnePerPersonLargestFirstInInputOrder) {
  const std::vector<float> a1 = {1.0f, 0.0f}, a2 = {0.9f, 0.1f}, a3 = {0.95f, 0.05f};
  const std::vector<float> b1 = {0.0f, 1.0f}, b2 = {0.1f, 0.9f};
  const std::vector<float> none;
  // Person A thrice (the third the largest), person B twice, and a face without a vector.
  const std::vector<VideoFaceCandidate> candidates = {
      {a1, 0.1f, 0.1f, 0.9f},   {b1, 0.1f, 0.1f, 0.9f}, {a2, 0.2f, 0.2f, 0.9f},
      {none, 0.5f, 0.5f, 0.9f}, {a3, 0.3f, 0.3f, 0.9f}, {b2, 0.1f, 0.1f, 0.9f},
  };
  // The empty vector ranks first and keeps nobody out; a3 stands for A, b1 (before b2 at an
  // equal key) for B.
  EXPECT_EQ(distinct_video_faces(candidates), (std::vector<std::size_t>{1, 3, 4}));
  EXPECT_TRUE(distinct_video_faces({}).empty());
}

// Frames of one flat colour each; the fakes tell them apart by their first pixel.
VideoFrame flat_frame(std::uint8_t level, std::uint64_t at_ms, std::uint32_t w = 64, std::uint32_t h = 48) {
  // Three bytes per pixel. Widening the width first makes the whole product run in std::size_t
  // instead of 32 bits.
  return {DecodedPicture{w, h, image::PixelLayout::Rgb8, std::vector<std::uint8_t>(std::size_t{w} * h * 3, level)},
          at_ms};
}

// Gives a vector of 1 and level / 255, so a black frame becomes (1, 0) and a white one (1, 1). The
// vectors are not at unit length.
class FakeSearch final : public SearchModel {
 public:
  core::Result<ClipEmbedding> embed_image(const RasterView& picture) override {
    sizes.emplace_back(picture.width, picture.height);
    // The size is recorded before this check, so fail_at counts calls from 1: with 3, two pictures
    // succeed and the third fails.
    if (fail_at && sizes.size() == *fail_at) return core::CoreError::image("the vision model failed");
    return ClipEmbedding{1.0f, static_cast<float>(picture.rgb[0]) / 255.0f};
  }
  core::Result<ClipEmbedding> embed_text(std::string_view) override { return ClipEmbedding{1.0f, 0.0f}; }
  std::string_view version() const override { return "fake"; }
  void add_worker_sessions(std::size_t) override {}
  void shrink_pool() override {}
  std::size_t session_count() const override { return 1; }

  std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
  std::optional<std::size_t> fail_at;
};

// One face per frame; its box grows with the frame's level, and every face is the same person.
class FakeFaces final : public FaceAnalyzer {
 public:
  core::Result<std::vector<FaceDetection>> detect(const RasterView& picture) override {
    ++calls;
    // Takes the progress as it stands when the detector is called. The registry must hold an entry
    // for the analysis at that moment, so this fake works only inside a running analyze_video.
    steps.push_back(core::working_find(core::working_registry(), core::WorkingKind::Analysis)->step);
    if (fail_at && calls == *fail_at) return core::CoreError::image("the detector failed");
    FaceDetection face;
    face.x = face.y = 0.1f;
    // A level of 200 gives a box side of about 0.78 and a level of 20 one of about 0.08, so the
    // brightest frame holds the largest face.
    face.w = face.h = static_cast<float>(picture.rgb[0]) / 255.0f;
    face.score = 0.9f;
    return std::vector<FaceDetection>{face};
  }
  core::Result<FaceEmbedding> embed(const RasterView&, const FaceDetection&) override {
    return FaceEmbedding{1.0f, 0.0f};
  }
  std::string_view version() const override { return "fake"; }
  std::size_t session_count() const override { return 1; }
  void add_worker_sessions(std::size_t) override {}
  void shrink_pools() override {}

  std::size_t calls = 0;
  std::optional<std::size_t> fail_at;
  std::vector<std::optional<std::pair<std::uint64_t, std::uint64_t>>> steps;
};

class VideoAnalysis : public ::testing::Test {
 protected:
  // Builds a context whose callbacks write into this fixture, so it must not outlive the test. The
  // sampler keeps its own copy of the frames, because callers pass temporaries.
  VideoAnalysisContext context(const std::vector<VideoFrame>& frames, bool thumbnail_sampling_fails = false) {
    VideoAnalysisContext c;
    c.thumbs_dir = temp.path() / "thumbs";
    c.announce = [this](const VideoItem&, bool now) { announcements.push_back(now); };
    c.sample_frames = [this, frames, thumbnail_sampling_fails](
                          const std::filesystem::path&, unsigned count,
                          std::uint32_t max_side) -> core::Result<std::vector<VideoFrame>> {
      sampled.push_back(count);
      EXPECT_EQ(max_side, kVideoFrameSide);
      // A count of 1 is the request for the thumbnail and gets the first frame or, if asked for,
      // an error. With no frames at all it falls through and returns an empty list, which is a
      // success and not an error.
      if (count == 1 && thumbnail_sampling_fails) return core::CoreError::image("no thumbnail frame");
      if (count == 1 && !frames.empty()) return std::vector<VideoFrame>{frames.front()};
      return frames;
    };
    return c;
  }
  // The name is made from the item's id, time and size, so it has to be asked for with the same
  // item that was analysed.
  std::filesystem::path grid_thumbnail() const {
    return image::thumb_path(temp.path() / "thumbs", image::ThumbKind::Grid, item.id, item.mtime, item.size);
  }

  testing::TempFolder temp;
  VideoItem item{7, "/videos/clip.mp4", 1000, 1'700'000'000'000};
  std::vector<bool> announcements;
  std::vector<unsigned> sampled;
};

TEST_F(VideoAnalysis, WithoutModelsNothingIsReadButTheVideoIsAnnounced) {
  // With no model and no artwork check the sampler isn't called even for the thumbnail, though a
  // frame would be there.
  auto outcome = analyze_video(context({flat_frame(10, 0)}), item, nullptr, nullptr, nullptr);
  EXPECT_EQ(outcome.kind, VideoOutcomeKind::Skipped);
  EXPECT_TRUE(sampled.empty());
  EXPECT_FALSE(std::filesystem::exists(grid_thumbnail()));
  EXPECT_EQ(announcements, (std::vector<bool>{false}));
}

TEST_F(VideoAnalysis, NoFramesIsUnreadable) {
  FakeSearch search;
  // The sampler succeeds here with an empty list; having no frames is enough for the outcome to be
  // unreadable.
  auto outcome = analyze_video(context({}), item, &search, nullptr, nullptr);
  EXPECT_EQ(outcome.kind, VideoOutcomeKind::Unreadable);
  EXPECT_FALSE(outcome.embedding);
}

TEST_F(VideoAnalysis, ThreeFramesGiveTheirSummaryAndTheMiddleFrameMakesTheThumbnail) {
  FakeSearch search;
  const std::vector<VideoFrame> frames = {flat_frame(0, 1000), flat_frame(255, 2000, 1024, 512), flat_frame(0, 3000)};
  // The flag makes the request for one frame fail, yet the analysis goes on to ask for the full
  // number of frames, and the order of the two requests is checked below.
  auto outcome = analyze_video(context(frames, true), item, &search, nullptr, nullptr);
  ASSERT_EQ(outcome.kind, VideoOutcomeKind::Analysed);
  EXPECT_EQ(sampled, (std::vector<unsigned>{1, kVideoFrameCount}));
  ASSERT_EQ(outcome.frame_vectors.size(), 3u);
  ASSERT_TRUE(outcome.embedding && outcome.embedding->ok());
  // The levels 0, 255 and 0 give (1, 0), (1, 1) and (1, 0), which add up to (3, 1) with length
  // √10, so about 0.95 and 0.32.
  const float norm = std::sqrt(9.0f + 1.0f);
  EXPECT_NEAR((**outcome.embedding)[0], 3.0f / norm, 1e-6);
  EXPECT_NEAR((**outcome.embedding)[1], 1.0f / norm, 1e-6);
  // The 1024 × 512 frame reaches the model at a shorter side of 256.
  EXPECT_EQ(search.sizes[1], (std::pair<std::uint32_t, std::uint32_t>(512, 256)));
  // With no face analyzer the faces are unset, which is not the same as a result that holds no
  // face.
  EXPECT_FALSE(outcome.faces);
  EXPECT_TRUE(outcome.new_face_art.empty());

  // The thumbnail sampling failed, so the grid picture is the middle (white) frame.
  ASSERT_TRUE(std::filesystem::exists(grid_thumbnail()));
  auto thumbnail = image::decode_photo(grid_thumbnail());
  ASSERT_TRUE(thumbnail.ok());
  // The outer frames are black, so a bright first sample can only come from the middle one; the
  // limit of 240 leaves some room below pure white.
  EXPECT_GT(thumbnail->samples[0], 240);
  EXPECT_EQ(announcements, (std::vector<bool>{false, true}));
  // The entry for the analysis has left the registry by the time the call returns.
  EXPECT_FALSE(core::working_find(core::working_registry(), core::WorkingKind::Analysis));
}

TEST_F(VideoAnalysis, OnePersonOnEveryFrameIsOneFaceAtTheFrameWhereItIsLargest) {
  FakeSearch search;
  FakeFaces faces;
  std::vector<VideoFrame> frames;
  frames.reserve(10);
  // Frame 6 has level 200 and the others lie between 20 and 29, so the one face kept is the one at
  // 100 × 6 = 600 ms.
  for (int i = 0; i < 10; ++i) frames.push_back(flat_frame(static_cast<std::uint8_t>(i == 6 ? 200 : 20 + i), 100 * i));
  auto outcome = analyze_video(context(frames), item, &search, &faces, nullptr);
  ASSERT_TRUE(outcome.faces && outcome.faces->ok());
  ASSERT_EQ((*outcome.faces)->size(), 1u);
  EXPECT_EQ((*outcome.faces)->front().frame_ms, 600u);
  // Ten embeddings first, then the face steps count on to twenty.
  ASSERT_EQ(faces.steps.size(), 10u);
  // Ten embeddings and ten detections make 20 steps. The first detection sees 10 done and the last
  // 19, because its own step isn't counted until it has finished.
  EXPECT_EQ(faces.steps.front(), (std::pair<std::uint64_t, std::uint64_t>(10, 20)));
  EXPECT_EQ(faces.steps.back(), (std::pair<std::uint64_t, std::uint64_t>(19, 20)));
}

TEST_F(VideoAnalysis, AFaceErrorDropsEveryFaceButNotTheVector) {
  FakeSearch search;
  FakeFaces faces;
  // The first six frames yield a face each before the seventh fails, and the result is the error
  // alone, not those six.
  faces.fail_at = 7;
  std::vector<VideoFrame> frames;
  frames.reserve(10);
  for (int i = 0; i < 10; ++i) frames.push_back(flat_frame(static_cast<std::uint8_t>(20 + i), 100 * i));
  auto outcome = analyze_video(context(frames), item, &search, &faces, nullptr);
  ASSERT_TRUE(outcome.faces);
  ASSERT_FALSE(outcome.faces->ok());
  EXPECT_EQ(outcome.faces->error().detail(), "the detector failed");
  ASSERT_TRUE(outcome.embedding && outcome.embedding->ok());
  EXPECT_EQ(outcome.frame_vectors.size(), 10u);
}

TEST_F(VideoAnalysis, ASearchErrorIsTheEmbeddingPartAndKeepsTheVectorsBeforeIt) {
  FakeSearch search;
  // The third picture fails, so two vectors remain and the embedding holds the error. The faces
  // are still looked for, and the five equal ones come down to one.
  search.fail_at = 3;
  FakeFaces faces;
  std::vector<VideoFrame> frames(5, flat_frame(50, 0));
  auto outcome = analyze_video(context(frames), item, &search, &faces, nullptr);
  ASSERT_TRUE(outcome.embedding);
  ASSERT_FALSE(outcome.embedding->ok());
  EXPECT_EQ(outcome.embedding->error().detail(), "the vision model failed");
  EXPECT_EQ(outcome.frame_vectors.size(), 2u);
  ASSERT_TRUE(outcome.faces && outcome.faces->ok());
  EXPECT_EQ((*outcome.faces)->size(), 1u);
}

TEST_F(VideoAnalysis, KeptFacesAreJudgedOnTheirOwnFrame) {
  FakeSearch search;
  FakeFaces faces;
  ArtVectors vectors;
  // Every prompt equally close: the art share is 12/16, so each face is artwork.
  vectors.art.assign(12, ClipEmbedding{1.0f, 0.0f});
  vectors.real.assign(4, ClipEmbedding{1.0f, 0.0f});
  const ArtworkCheck art{&search, &vectors};
  // The search model is handed in only through the artwork check. Both frames show the same
  // person, so one face is kept and the artwork list has a single entry for it.
  auto outcome = analyze_video(context({flat_frame(40, 0), flat_frame(90, 500)}), item, nullptr, &faces, &art);
  ASSERT_TRUE(outcome.faces && outcome.faces->ok());
  EXPECT_EQ(outcome.new_face_art, (std::vector<std::uint8_t>{1}));
  EXPECT_FALSE(outcome.embedding);  // no search model handed in, though the check has one
}

}  // namespace
}  // namespace moxel::analysis
