// `save_poster` through the command handler: the raw JPEG with its video in a header, or the
// named arguments; refusals store nothing.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "test_services.hpp"
#include "../library_test_state.hpp"
#include "app/dispatch/command_dispatch.hpp"
#include "image/decoded_picture.hpp"
#include "image/jpeg_copies.hpp"
#include "image/posters.hpp"
#include "index/library_folders.hpp"
#include "index/photo_listings.hpp"
#include "index/scan/scan_records.hpp"
#include "platform/desktop_files.hpp"
#include "support/temp_folder.hpp"
#include "support/library_folders.hpp"

namespace moxel::app::dispatch {
namespace {

namespace fs = std::filesystem;

// A plain grey picture of the given size as JPEG bytes. If encoding fails, the test is marked as
// failed and the result is empty.
std::string jpeg_of(std::uint32_t width, std::uint32_t height) {
  image::DecodedPicture picture;
  picture.width = width;
  picture.height = height;
  // Three bytes per pixel; width is widened first so that the product is not worked out in 32
  // bits.
  picture.samples.assign(std::size_t{width} * height * 3, 0x60);
  auto jpeg = image::encode_jpeg(picture);
  EXPECT_TRUE(jpeg.ok());
  return jpeg.ok() ? std::string(jpeg->begin(), jpeg->end()) : std::string();
}

// A library with one video and one photo, both plain text files, so the commands under test can
// rely only on the rows, not on decoding the media. Posters go to a folder of their own, where
// stored() counts them.
class SavePosterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "media");
    state_ = library_test_state(dir_);
    ASSERT_NE(state_, nullptr);
    state_->posters_dir = dir_ / "posters";
    standins_ = std::make_shared<platform::StandinLog>();
    state_->desktop_files = std::make_shared<platform::RecordingDesktopFiles>(standins_);
    provide_state_services(slot_, state_);
    handler_ = make_dispatch_handler(slot_);
    auto folder = test_support::add_library_folder(*state_->library, (dir_ / "media").string());
    ASSERT_TRUE(folder.ok());
    folder_ = *folder;
    // Kind 1 is a video and 0 a photo; the refusals depend on this difference.
    video_ = add(dir_ / "media" / "clip.mp4", 1);
    photo_ = add(dir_ / "media" / "still.jpg", 0);
  }
  void TearDown() override { handler_.reset(); }

  // Registers the file with a fixed mtime and with size 16, the length of the text written. A
  // poster is looked up by these same values, so a test reading one back must repeat them.
  std::int64_t add(const fs::path& file, std::uint8_t kind) {
    std::ofstream(file) << "not really media";
    index::MediaFacts facts;
    facts.kind = kind;
    auto id = index::upsert_photo(*state_->library, folder_, file.string(), 16, 1'700'000'000'000, facts, std::nullopt);
    EXPECT_TRUE(id.ok());
    return id.ok() ? *id : 0;
  }

  // The raw form: the body is the JPEG itself, so the video's id travels in a header.
  CommandAnswer raw(std::int64_t id, const std::string& bytes) {
    auto [respond, future] = make_command_responder();
    CommandCall call{
        "save_poster", bytes, {{"content-type", "application/octet-stream"}, {"x-video-id", std::to_string(id)}}};
    EXPECT_TRUE(handler_->handle(std::move(call), respond));
    return future.get();
  }

  // Counts only .jpg entries. A posters folder that does not exist counts as nothing stored.
  std::size_t stored() const {
    std::error_code ec;
    if (!fs::exists(state_->posters_dir, ec)) return 0;
    std::size_t n = 0;
    for (const auto& entry : fs::directory_iterator(state_->posters_dir))
      if (entry.path().extension() == ".jpg") ++n;
    return n;
  }

  test_support::TempFolder temp_{"poster-cmd"};
  fs::path dir_ = temp_.path();
  std::shared_ptr<TestServices> state_;
  Services slot_;
  std::shared_ptr<CommandHandler> handler_;
  std::int64_t video_ = 0, photo_ = 0, folder_ = 0;
  std::shared_ptr<platform::StandinLog> standins_;
};

TEST_F(SavePosterTest, ASaneJpegOfAVideoIsStoredUnderItsPosterName) {
  const std::string poster = jpeg_of(320, 180);
  EXPECT_EQ(raw(video_, poster).json, "null");
  // The lookup takes id, mtime and size together, so a poster belongs to one version of the video
  // file. The bytes must equal those sent, which rules out encoding them again.
  auto bytes = image::read_poster(state_->posters_dir, video_, 1'700'000'000'000, 16);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(*bytes, poster);
}

TEST_F(SavePosterTest, RefusedBytesStoreNothing) {
  struct Case {
    const char* what;
    bool video;
    std::string bytes;
    const char* answer;
  };
  // Some rows also fix the order of the checks. The body of 2097153 bytes is filled with 0xFF and
  // is no JPEG either, yet the answer is about its size, so size is judged before format. The
  // cut-off header passes as a JPEG by its opening bytes and fails only when read; its length of 8
  // is given because it holds a zero byte that would otherwise end the string.
  const Case cases[] = {
      {"a photo's id", false, jpeg_of(32, 32), "\"not a video\""},
      {"an empty body", true, "", "\"poster has an unreasonable size\""},
      {"one byte over 2 MiB", true, std::string(2 * 1024 * 1024 + 1, '\xFF'), "\"poster has an unreasonable size\""},
      {"a PNG", true, "\x89PNG\r\n\x1a\n0000", "\"poster is not a JPEG\""},
      {"too wide", true, jpeg_of(640, 360), "\"poster dimensions are out of range\""},
      // What a page that could not decode the video drew.
      {"1 x 1", true, jpeg_of(1, 1), "\"poster is too small to be a frame of the video (under 16 pixels on a side)\""},
      {"a cut-off header", true, std::string("\xFF\xD8\xFF\xE0\x00\x10JF", 8), "\"poster is not a readable JPEG\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(raw(c.video ? video_ : photo_, c.bytes).json, c.answer);
    // Checked after every case, so a refused poster that was stored anyway shows up under the name
    // of its own case.
    EXPECT_EQ(stored(), 0u);
  }
}

// The JSON form sends the bytes as a list of numbers. The picture is 16 x 16, the smallest side
// that is not refused as too small.
TEST_F(SavePosterTest, TheNamedArgumentFormStoresTheSame) {
  const std::string poster = jpeg_of(16, 16);
  std::string body = "{\"id\":" + std::to_string(video_) + ",\"bytes\":[";
  // The cast matters where char is signed: the first JPEG byte, 0xFF, would otherwise be written
  // as -1 instead of 255.
  for (std::size_t i = 0; i < poster.size(); ++i)
    body += (i ? "," : "") + std::to_string(static_cast<unsigned char>(poster[i]));
  body += "]}";
  auto [respond, future] = make_command_responder();
  EXPECT_TRUE(handler_->handle(CommandCall{"save_poster", body, {}}, respond));
  EXPECT_EQ(future.get().json, "null");
  EXPECT_EQ(stored(), 1u);
}

// The poster is declared with its arguments, which a raw body does not have: before set-up either
// form answers the state error, after it a JSON payload's faults are the argument error and a raw
// body's missing video is the work's own sentence. Nothing is stored.
TEST_F(SavePosterTest, ItsDeclarationAnswersTheStateErrorFirstAndThenTheFirstUnreadableArgument) {
  const std::string poster = jpeg_of(16, 16);
  // Takes the handler as an argument so that the same question can go to the one without state and
  // to the fixture's.
  const auto ask = [](CommandHandler& handler, std::string body, platform::HeaderMap headers) {
    auto [respond, future] = make_command_responder();
    EXPECT_TRUE(handler.handle(CommandCall{"save_poster", std::move(body), std::move(headers)}, respond));
    return future.get().json;
  };
  // The content type alone marks a raw body; the second map adds the video's id, so the two differ
  // in that header only.
  const platform::HeaderMap raw_type{{"content-type", "application/octet-stream"}};
  platform::HeaderMap raw_video = raw_type;
  raw_video["x-video-id"] = std::to_string(video_);

  // Nothing is provided to this slot, which is how the handler looks before set-up.
  Services before_setup;
  auto early = make_dispatch_handler(before_setup);
  const std::string state_error =
      "\"state not managed for field `state` on command `save_poster`. You must call `.manage()` before using this "
      "command\"";
  EXPECT_EQ(ask(*early, poster, raw_video), state_error);
  EXPECT_EQ(ask(*early, "{}", {}), state_error);
  // Both arguments are unreadable here, but the missing state is still what is reported, so state
  // is checked before arguments.
  EXPECT_EQ(ask(*early, R"({"id":"x","bytes":[256]})", {}), state_error);

  // The answer, or for a reader's own detail the frame it opens with.
  struct Case {
    const char* what;
    std::string body;
    platform::HeaderMap headers;
    std::string answer;
  };
  const std::string id = std::to_string(video_);
  // Opens with a quote because answers are JSON strings; each case adds the argument at fault.
  const std::string frame = "\"invalid args `";
  const Case cases[] = {
      {"no arguments",
       "{}",
       {},
       frame + "id` for command `save_poster`: command save_poster missing required key id\""},
      {"no bytes",
       "{\"id\":" + id + "}",
       {},
       frame + "bytes` for command `save_poster`: command save_poster missing required key bytes\""},
      {"a byte of 256", "{\"id\":" + id + ",\"bytes\":[255,256]}", {}, frame + "bytes` for command `save_poster`: "},
      {"a text id", R"({"id":"1","bytes":[]})", {}, frame + "id` for command `save_poster`: "},
      {"a raw body without its video", poster, raw_type, "\"not a video\""},
      {"a raw body whose video is no number", poster,
       platform::HeaderMap{{"content-type", "application/octet-stream"}, {"x-video-id", "twelve"}}, "\"not a video\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string answer = ask(*handler_, c.body, c.headers);
    // An expected answer ending in a colon and a space is only the opening; what follows is the
    // reader's own wording, which is not fixed here. The others must match in full.
    if (c.answer.ends_with(": ")) EXPECT_TRUE(answer.starts_with(c.answer)) << answer;
    else EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(stored(), 0u);
  }
  // A raw body whose video is named is stored.
  EXPECT_EQ(ask(*handler_, poster, raw_video), "null");
  EXPECT_EQ(stored(), 1u);
}

}  // namespace
}  // namespace moxel::app::dispatch

namespace moxel::app::dispatch {
namespace {

// An id that is not in the library gets the same answer as a photo's, and neither may reach the
// desktop. The video goes over as one recorded call with its full path as the single argument.
TEST_F(SavePosterTest, OnlyAVideoGoesToTheDefaultPlayerAsOneArgument) {
  const auto player = [&](std::int64_t id) {
    auto [respond, future] = make_command_responder();
    EXPECT_TRUE(
        handler_->handle(CommandCall{"open_in_default_player", "{\"id\":" + std::to_string(id) + "}", {}}, respond));
    return future.get().json;
  };
  EXPECT_EQ(player(photo_), "\"not a video\"");
  EXPECT_EQ(player(987654), "\"not a video\"");
  // Looked at before the video is opened, so that the one call expected below can only come from
  // the video.
  EXPECT_TRUE(standins_->calls().empty());
  EXPECT_EQ(player(video_), "null");
  EXPECT_EQ(standins_->calls(),
            (std::vector<platform::RecordedCall>{{"files", "open", {(dir_ / "media" / "clip.mp4").string()}}}));
}

}  // namespace
}  // namespace moxel::app::dispatch
