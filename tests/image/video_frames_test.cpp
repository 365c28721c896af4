/*
 * Checks how frames are taken from a video. The first tests cover the arithmetic on its own: which
 * positions are sampled, what size a frame is shrunk to and where a turned frame's pixels go. The
 * VideoClip tests then run sample_video_frames and grab_video_frame on a clip whose colour tells
 * from which half a frame came. That clip is made with ffmpeg before the first of them runs and is
 * only read afterwards.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fixtures.hpp"
#include "image/video_frames.hpp"

namespace moxel::image {
namespace {

using Positions = std::vector<std::uint64_t>;

// The span is cut into count equal parts and the middle of each is taken. 10000 with 10 loses 1000
// at either end, which leaves parts of 800, so the first position is 1000 + 400. At 3000 the whole
// length counts, giving parts of 300 and a start at 150. A clip of 1999 yields its middle alone,
// though ten are asked for.
TEST(FramePositions, Table) {
  struct Case {
    std::uint64_t duration;
    unsigned count;
    Positions expected;
  };
  const Case cases[] = {
      {10000, 10, {1400, 2200, 3000, 3800, 4600, 5400, 6200, 7000, 7800, 8600}},
      {3000, 10, {150, 450, 750, 1050, 1350, 1650, 1950, 2250, 2550, 2850}},
      {4000, 2, {1000, 3000}},
      {4001, 2, {1500, 2500}},  // from here the first and last second are left out
      {1999, 10, {999}},
      {10000, 1, {5000}},
      {0, 10, {}},
      {5000, 0, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(frame_positions(c.duration, c.count), c.expected) << c.duration << "/" << c.count;
}

TEST(ShrunkFrameSize, Table) {
  using Size = std::pair<std::uint32_t, std::uint32_t>;
  EXPECT_EQ(shrunk_frame_size(1920, 1080, 1024), Size(1024, 576));
  EXPECT_EQ(shrunk_frame_size(1080, 1920, 1024), Size(576, 1024));
  EXPECT_EQ(shrunk_frame_size(800, 600, 1024), Size(800, 600));
  // 1024 / 5000 of one row is 0.2, held at 1 so that the frame keeps a row.
  EXPECT_EQ(shrunk_frame_size(5000, 1, 1024), Size(1024, 1));
  // A limit of 0 means no limit.
  EXPECT_EQ(shrunk_frame_size(4000, 3000, 0), Size(4000, 3000));
}

// The pixel at column x, row y goes to column height − 1 − y, row x for each quarter turn.
TEST(RotateFrame, QuarterTurnsClockwise) {
  const DecodedPicture p = testing::gradient_rgb(3, 2);
  auto at = [](const DecodedPicture& q, std::uint32_t x, std::uint32_t y) {
    return std::vector<std::uint8_t>(q.samples.begin() + (y * q.width + x) * 3,
                                     q.samples.begin() + (y * q.width + x) * 3 + 3);
  };
  // 450 is one full turn plus 90 and has to give the same as 90.
  for (std::uint32_t turn : {90u, 450u}) {
    const DecodedPicture r = rotate_frame(p, turn);
    ASSERT_EQ(r.width, 2u);
    ASSERT_EQ(r.height, 3u);
    for (std::uint32_t y = 0; y < 2; ++y)
      for (std::uint32_t x = 0; x < 3; ++x) EXPECT_EQ(at(r, 1 - y, x), at(p, x, y));
  }
  const DecodedPicture half = rotate_frame(p, 180);
  EXPECT_EQ(at(half, 2, 1), at(p, 0, 0));
  const DecodedPicture back = rotate_frame(p, 270);
  ASSERT_EQ(back.width, 2u);
  EXPECT_EQ(at(back, 0, 2), at(p, 0, 0));  // the top-left corner goes to the bottom-left
  // An angle that is no multiple of 90 leaves the frame as it is.
  EXPECT_EQ(rotate_frame(p, 45).samples, p.samples);
}

// A 4 s clip: red for 2 s, then blue, with a single key frame at the start, so a frame in the
// blue half is only found by decoding on from that key frame.
class VideoClip : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fixture_folder = testing::made_once("clip", make); }
  static void make(const std::filesystem::path& f) {
    // The two inputs give 40 frames at 10 per second, and -g 100 asks for a key frame every 100,
    // so none falls due after the first. ASSERT_TRUE returns from the function on failure, which
    // is why make returns void.
    ASSERT_TRUE(testing::run_tool({"ffmpeg",
                                   "-nostdin",
                                   "-y",
                                   "-loglevel",
                                   "error",
                                   "-f",
                                   "lavfi",
                                   "-i",
                                   "color=c=red:s=64x48:r=10:d=2",
                                   "-f",
                                   "lavfi",
                                   "-i",
                                   "color=c=blue:s=64x48:r=10:d=2",
                                   "-filter_complex",
                                   "[0][1]concat=n=2:v=1",
                                   "-c:v",
                                   "mpeg4",
                                   "-g",
                                   "100",
                                   "-q:v",
                                   "2",
                                   (f / "clip.mp4").string()}));
    // The same clip with a quarter turn written into the track matrix.
    ASSERT_TRUE(testing::run_tool({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-i", (f / "clip.mp4").string(),
                                   "-c", "copy", "-metadata:s:v:0", "rotate=90", (f / "turned.mp4").string()}));
  }
  // Looks at the first pixel alone, which is enough for a frame of one colour; the margins allow
  // for lossy coding. The picture must not be empty.
  static bool is_red(const DecodedPicture& p) { return p.samples[0] > 200 && p.samples[2] < 70; }
  static bool is_blue(const DecodedPicture& p) { return p.samples[2] > 200 && p.samples[0] < 70; }

  static inline std::filesystem::path fixture_folder;
  // Set anew for each test object, which happens after SetUpTestSuite has filled fixture_folder.
  const std::filesystem::path clip = fixture_folder / "clip.mp4";
};

TEST_F(VideoClip, SampledFramesComeFromTheirPositions) {
  auto frames = sample_video_frames(clip, 2, 1024);
  ASSERT_TRUE(frames.ok()) << frames.error().detail();
  ASSERT_EQ(frames->size(), 2u);
  // 4000 ms in two parts gives the middles 1000 and 3000, one in each colour.
  EXPECT_EQ((*frames)[0].at_ms, 1000u);
  EXPECT_EQ((*frames)[1].at_ms, 3000u);
  EXPECT_EQ((*frames)[0].picture.width, 64u);
  EXPECT_EQ((*frames)[0].picture.height, 48u);
  EXPECT_TRUE(is_red((*frames)[0].picture));
  EXPECT_TRUE(is_blue((*frames)[1].picture));
}

TEST_F(VideoClip, GrabbedFrameIsShrunkAndUpright) {
  auto red = grab_video_frame(clip, 500, 32);
  ASSERT_TRUE(red.ok()) << red.error().detail();
  EXPECT_EQ(red->at_ms, 500u);
  EXPECT_EQ(red->picture.width, 32u);
  EXPECT_EQ(red->picture.height, 24u);
  EXPECT_TRUE(is_red(red->picture));
  // The quarter turn written into the track matrix is undone.
  auto blue = grab_video_frame(fixture_folder / "turned.mp4", 3500, 0);
  ASSERT_TRUE(blue.ok()) << blue.error().detail();
  EXPECT_EQ(blue->picture.width, 48u);
  EXPECT_EQ(blue->picture.height, 64u);
  EXPECT_TRUE(is_blue(blue->picture));
}

TEST_F(VideoClip, APositionAtOrPastTheEndHasNoFrameUnlessTheLastIsAskedFor) {
  struct Case {
    std::uint64_t at_ms;
    PastTheEnd past_the_end;
    const char* outcome;
  };
  // The last of the 40 frames starts at 3900 and lasts until 4000, so 3950 still has one and 4000
  // is the first position without.
  const Case cases[] = {
      {3950, PastTheEnd::NoFrame, "blue"},
      {4000, PastTheEnd::NoFrame, "The video has no frame there."},
      {60000, PastTheEnd::NoFrame, "The video has no frame there."},
      {100000, PastTheEnd::NoFrame, "The video has no frame there."},
      {4000, PastTheEnd::LastFrame, "blue"},
      {100000, PastTheEnd::LastFrame, "blue"},
      {0, PastTheEnd::LastFrame, "red"},
  };
  for (const auto& c : cases) {
    auto frame = grab_video_frame(clip, c.at_ms, 0, c.past_the_end);
    // The error is looked at first, because a failed result has no picture to test.
    const std::string got = !frame.ok()               ? frame.error().detail()
                            : is_blue(frame->picture) ? "blue"
                            : is_red(frame->picture)  ? "red"
                                                      : "other";
    EXPECT_EQ(got, c.outcome) << c.at_ms;
  }
}

TEST(VideoFrames, FilesThatAreNoVideoFailToOpen) {
  testing::TempFolder folder;
  const auto text = folder / "notes.mp4";
  // The name has a video's ending, so it is the content that makes opening fail.
  testing::write_bytes(text, {'n', 'o', 't', ' ', 'a', ' ', 'v', 'i', 'd', 'e', 'o'});
  for (const auto& path : {text, folder / "missing.mp4"}) {
    auto frames = sample_video_frames(path, 10, 1024);
    EXPECT_FALSE(frames.ok()) << path;
    auto frame = grab_video_frame(path, 0, 1024);
    ASSERT_FALSE(frame.ok()) << path;
    EXPECT_FALSE(frame.error().detail().empty());
  }
}

}  // namespace
}  // namespace moxel::image
