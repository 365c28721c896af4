// The collage commands through the dispatch handler, on a small library of real files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <nlohmann/json.hpp>

#include "app/dispatch/command_dispatch.hpp"
#include "app/pictures/page_render_turn.hpp"
#include "app/runtime/event_sink.hpp"
#include "image/photo_decode.hpp"
#include "image/writers/picture_writer.hpp"
#include "index/undo/undo_journal.hpp"
#include "command_test_fixtures.hpp"

namespace moxel::app::dispatch {
namespace {

using app::kPageRenderBusy;
using app::PageRenderTurn;

using command_testing::quoted;

// Sets up three photos that the frames refer to by id: 1 is a readable picture, 2 is marked
// missing, and 3 is listed as present but has no file.
class CollageCommandsTest : public command_testing::HandlerCommandsTest {
 protected:
  void SetUp() override {
    // An ASSERT inside the helper only leaves the helper; this wrapper ends the set-up as well.
    ASSERT_NO_FATAL_FAILURE(open_library("collage"));
    std::filesystem::create_directories(dir_ / "lib");
    start_handler();
    // canonical() fails on a path that does not exist, so the folder is made first. The rows and
    // the expected answers all use the resolved form, which keeps them equal where the temporary
    // folder lies behind a link.
    lib_ = std::filesystem::canonical(dir_ / "lib");
    sql("INSERT INTO folders(path, kind) VALUES ('" + lib_.string() + "', 'library')");
    image::DecodedPicture green{40, 20, image::PixelLayout::Rgb8, {}};
    // One RGB triple for each of the 800 pixels, making 2400 bytes in all.
    for (int i = 0; i < 40 * 20; ++i) green.samples.insert(green.samples.end(), {0, 200, 0});
    auto png = image::write_image_as(green, image::SaveFormat::Png, 72, 90);
    ASSERT_TRUE(png.ok());
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before its row is added.
    std::ofstream(lib_ / "green.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
    sql("INSERT INTO photos(folder_id, path, size, mtime, taken_at, kind) VALUES (1, '" +
        (lib_ / "green.png").string() + "', 10, 1000, 1700000000, 0)");
    sql("INSERT INTO photos(folder_id, path, size, mtime, taken_at, kind, missing) VALUES (1, '" +
        (lib_ / "gone.png").string() + "', 10, 1000, 1700000000, 0, 1)");
    // Still listed, but its file went away behind the library's back.
    sql("INSERT INTO photos(folder_id, path, size, mtime, taken_at, kind) VALUES (1, '" +
        (lib_ / "vanished.jpg").string() + "', 10, 1000, 1700000000, 0)");
  }
  // A 200 × 100 pixel page (50.8 × 25.4 mm at 100 dpi) saved as PNG into the library folder; each
  // of `changes` replaces the value of its key.
  std::string save_body(const std::string& frames, const std::map<std::string, std::string>& changes = {}) {
    // The values are JSON text already, which is why strings go through quoted() and numbers do
    // not. A key in changes that is not listed here would be added to the request, not refused.
    std::map<std::string, std::string> values = {{"paper_w_mm", "50.8"},
                                                 {"paper_h_mm", "25.4"},
                                                 {"dpi", "100"},
                                                 {"background", quoted("#102030")},
                                                 {"corner_mm", "0"},
                                                 {"border_mm", "0"},
                                                 {"border_colour", quoted("#ffffff")},
                                                 {"shadow", "false"},
                                                 {"frames", frames}};
    for (auto& [key, value] : changes) values[key] = value;
    std::string args = "{";
    // The text starts as a single brace, so a length above 1 means that a value has been written
    // and a comma is due.
    for (const auto& [key, value] : values) args += (args.size() > 1 ? "," : "") + quoted(key) + ":" + value;
    // The tag has spaces around it on purpose; the save test expects it to be stored without them.
    // The library and show flags ask for the page to be added and then shown.
    return R"({"args":)" + args + R"(},"choice":{"dir":)" + quoted(lib_.string()) +
           R"(,"name":"Page","format":"png","quality":0,"tag":" Collages ","library":true,"show":true}})";
  }
  // Counts what is on disk, not the rows. After set-up that is one file, green.png, so any page or
  // leftover from a refused save changes the number.
  std::size_t files_in_library() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(lib_)) ++n;
    return n;
  }

  std::filesystem::path lib_;
};

// Covers the right half of the page: on 200 x 100 pixels that is a 100 x 100 cell starting at x =
// 100. The left half stays background.
constexpr const char* kOneFrame =
    R"([{"photo_id":1,"x":0.5,"y":0,"w":0.5,"h":1,"focus_x":0.5,"focus_y":0.5,"zoom":1}])";

// The list needs no library, so it must answer from a slot with no services in it.
TEST_F(CollageCommandsTest, TemplatesListTheTwelveLayoutsEvenBeforeSetUp) {
  Services empty;
  auto before_setup = make_dispatch_handler(empty);
  auto [respond, future] = make_command_responder();
  ASSERT_TRUE(before_setup->handle(CommandCall{"collage_templates", "{}", {}}, respond));
  const CommandAnswer answer = future.get();
  ASSERT_EQ(answer.status, 200) << answer.json;
  const std::string& json = answer.json;
  std::vector<std::string> ids;
  // Collects the ids by searching the text. The marker is six characters long, which is the step
  // from its start to the first letter of the id.
  for (std::size_t at = json.find("\"id\":\""); at != std::string::npos; at = json.find("\"id\":\"", at + 1)) {
    const std::size_t begin = at + 6;
    ids.push_back(json.substr(begin, json.find('"', begin) - begin));
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"single", "two-across", "two-down", "three-across", "three-down", "grid-2x2",
                                           "four-across", "one-big-two-small", "big-top-two-below",
                                           "one-big-three-small", "grid-3x2", "grid-3x3"}));
  // rfind with position 0 can match only at the start, so this checks how the answer begins.
  EXPECT_EQ(json.rfind(R"([{"id":"single","label":"One photo","cells":[{"x":0.0,"y":0.0,"w":1.0,"h":1.0}]},)", 0), 0u);
  // The digits are those of 32-bit floats: a third is 0.33333334 and two thirds 0.6666667. Working
  // the cells out in double would print longer numbers and fail here.
  const std::string nine =
      R"({"id":"grid-3x3","label":"Nine in a grid","cells":[{"x":0.0,"y":0.0,"w":0.33333334,"h":0.33333334},)"
      R"({"x":0.33333334,"y":0.0,"w":0.33333334,"h":0.33333334},{"x":0.6666667,"y":0.0,"w":0.33333334,"h":0.33333334},)"
      R"({"x":0.0,"y":0.33333334,"w":0.33333334,"h":0.33333334},)";
  EXPECT_NE(json.find(nine), std::string::npos);
  EXPECT_NE(json.find(R"({"x":0.6666667,"y":0.6666667,"w":0.33333334,"h":0.33333334}]}])"), std::string::npos);
  EXPECT_NE(json.find(R"("cells":[{"x":0.0,"y":0.0,"w":1.0,"h":0.6},{"x":0.0,"y":0.6,"w":0.5,"h":0.4},)"),
            std::string::npos);
  EXPECT_NE(json.find(R"("label":"One big, three small","cells":[{"x":0.0,"y":0.0,"w":1.0,"h":0.6666667},)"),
            std::string::npos);
  EXPECT_NE(json.find(R"("label":"One big, two small","cells":[{"x":0.0,"y":0.0,"w":0.5,"h":1.0},)"),
            std::string::npos);
}

// The document is kept as plain text and not parsed, so even broken JSON comes back as sent.
// Before the first save the answer is null.
TEST_F(CollageCommandsTest, TheDocumentIsKeptAsSentUpToItsLimit) {
  EXPECT_EQ(call("get_collage").json, "null");
  EXPECT_EQ(call("set_collage", R"({"doc":"not json {"})").json, "null");
  EXPECT_EQ(call("get_collage").json, quoted("not json {"));
  // The limit is inclusive: 1,000,000 characters are kept and one more is refused. The refusal
  // must leave the earlier document in place, as the get_collage that follows shows.
  const std::string biggest(1'000'000, 'a');
  EXPECT_EQ(call("set_collage", "{\"doc\":" + quoted(biggest) + "}").json, "null");
  const CommandAnswer refused = call("set_collage", "{\"doc\":" + quoted(biggest + "b") + "}");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.json, quoted("The collage is too big to keep."));
  EXPECT_EQ(call("get_collage").json, quoted(biggest));
  EXPECT_EQ(call("set_collage", R"({"doc":5})").status, 400);
}

// Follows one page through the whole save: the answer gives its path, then the file, its pixels,
// its row, its tag and the events are checked in turn.
TEST_F(CollageCommandsTest, ASavedPageIsRenderedWrittenAddedAndTagged) {
  const CommandAnswer answer = call("save_collage", save_body(kOneFrame));
  ASSERT_EQ(answer.status, 200) << answer.json;
  const std::filesystem::path saved = lib_ / "Page.png";
  EXPECT_EQ(answer.json, quoted(saved.string()));
  auto page = image::decode_photo(saved);
  ASSERT_TRUE(page.ok());
  ASSERT_EQ(page->width, 200u);
  ASSERT_EQ(page->height, 100u);
  const auto at = [&](std::uint32_t x, std::uint32_t y) {
    // Rows are 200 pixels of three bytes without padding, so the pixel at (150, 50) starts at byte
    // (50 * 200 + 150) * 3 = 30450.
    const std::uint8_t* p = page->samples.data() + (std::size_t{y} * 200 + x) * 3;
    return std::vector<int>{p[0], p[1], p[2]};
  };
  // Left of the frame the background #102030 shows, which is 16, 32, 48 in decimal. PNG is
  // lossless, so exact values can be expected.
  EXPECT_EQ(at(10, 50), (std::vector<int>{16, 32, 48}));
  EXPECT_EQ(at(150, 50), (std::vector<int>{0, 200, 0}));
  EXPECT_EQ(text("SELECT CAST(COUNT(*) AS TEXT) FROM photos WHERE path = '" + saved.string() + "'"), "1");
  EXPECT_EQ(text("SELECT tag FROM user_tags"), "Collages");
  // The order counts: the save is announced before the request to show the new photo. The id in
  // the second event is not fixed, so only its opening is compared.
  ASSERT_EQ(events_->events.size(), 2u);
  EXPECT_EQ(events_->events[0], "frame-saved null");
  EXPECT_EQ(events_->events[1].rfind("show-frame {\"id\":", 0), 0u);

  // An empty page is the background alone; a second save takes the next free name.
  const CommandAnswer blank = call("save_collage", save_body("[]"));
  ASSERT_EQ(blank.status, 200) << blank.json;
  EXPECT_EQ(blank.json, quoted((lib_ / "Page 2.png").string()));
}

TEST_F(CollageCommandsTest, OnePageIsPutTogetherAtATimeAndASecondCallerIsToldSo) {
  const std::size_t files = files_in_library();
  {
    // The turn is held by this object until the block ends. While it lives, a second take() comes
    // back empty, and a save is refused without writing a file.
    auto other_page = PageRenderTurn::take();  // a collage or mosaic of another caller, still being made
    ASSERT_TRUE(other_page);
    EXPECT_FALSE(PageRenderTurn::take());
    const CommandAnswer refused = call("save_collage", save_body(kOneFrame));
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.json, nlohmann::json(std::string(kPageRenderBusy)).dump());
    EXPECT_EQ(files_in_library(), files);
  }
  // The same request succeeds once the turn is free, so the refusal above was due to the turn
  // alone.
  const CommandAnswer saved = call("save_collage", save_body(kOneFrame));
  EXPECT_EQ(saved.status, 200) << saved.json;
  EXPECT_TRUE(PageRenderTurn::take());  // each save gives the turn back, whatever its outcome
}

TEST_F(CollageCommandsTest, RefusalsWriteNothing) {
  struct Refusal {
    std::string frames;
    std::map<std::string, std::string> changes;
    std::string sentence;
  };
  // ID marks where a photo's id goes. Each use works on a copy, so the pattern stays whole for the
  // next one.
  const std::string frame_of = R"([{"photo_id":ID,"x":0,"y":0,"w":1,"h":1,"focus_x":0.5,"focus_y":0.5,"zoom":1}])";
  const auto frames_with = [&](const std::string& id) {
    return std::string(frame_of).replace(frame_of.find("ID"), 2, id);
  };
  // Id 99 has no row and id 2 is marked missing, and both get the same sentence. 71 dpi is just
  // below the lower limit. The large page shows the rounding: 1500 mm / 25.4 * 300 = 17716.5,
  // given as 17717, and 297 mm gives 3507.9, given as 3508.
  const Refusal refusals[] = {
      {"[]", {{"background", quoted("#12345")}}, "\"#12345\" is not a colour (it should look like #rrggbb)."},
      {"[]", {{"border_colour", quoted("white")}}, "\"white\" is not a colour (it should look like #rrggbb)."},
      {frames_with("99"), {}, "A photo in the collage is no longer in the library."},
      {frames_with("2"), {}, "A photo in the collage is no longer in the library."},
      {"[]", {{"dpi", "71"}}, "The resolution must be between 72 and 600 dpi."},
      {"[]",
       {{"paper_w_mm", "1500"}, {"paper_h_mm", "297"}, {"dpi", "300"}},
       "That page would be 17717 by 3508 pixels; the longest side can be at most 16384. Choose a smaller page or a "
       "lower resolution."},
  };
  const std::size_t files = files_in_library();
  for (const Refusal& r : refusals) {
    const CommandAnswer answer = call("save_collage", save_body(r.frames, r.changes));
    EXPECT_EQ(answer.status, 400) << r.sentence;
    EXPECT_EQ(answer.json, nlohmann::json(r.sentence).dump());
  }
  EXPECT_EQ(files_in_library(), files);

  // Photo 3 passes the library check and fails only when its file is read, a later point than the
  // refusals above. The message names the file and ends in the decoder's own words, so only its
  // opening is compared.
  const CommandAnswer unreadable = call("save_collage", save_body(frames_with("3")));
  EXPECT_EQ(unreadable.status, 400);
  EXPECT_EQ(unreadable.json.rfind("\"vanished.jpg could not be read: ", 0), 0u) << unreadable.json;
  EXPECT_EQ(files_in_library(), files);
  // Covers every refusal in this test: none may announce a saved page or ask for one to be shown.
  EXPECT_TRUE(events_->events.empty());
}

}  // namespace
}  // namespace moxel::app::dispatch
