// The editor's commands through the dispatch handler, on a small library of real files.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <future>
#include <fstream>

#include "app/dispatch/command_dispatch.hpp"
#include "app/edits/edit_preview_route.hpp"
#include "app/folders/auto_rescans.hpp"
#include "app/pictures/saved_pictures.hpp"
#include "app/edits/saved_video_frames.hpp"
#include "app/runtime/event_sink.hpp"
#include "image/exif.hpp"
#include "image/jpeg_copies.hpp"
#include "image/photo_decode.hpp"
#include "index/undo/undo_journal.hpp"
#include "command_test_fixtures.hpp"

namespace moxel::app::dispatch {
namespace {

using command_testing::quoted;

// Photo 1 is a real JPEG of 60 by 40 pixels and row 2 a video whose file is never written. The
// tests name both by these ids, and the first row a test adds is number 3.
class EditCommandsTest : public command_testing::HandlerCommandsTest {
 protected:
  void SetUp() override {
    // A failed ASSERT inside open_library leaves only that function, so this check is needed to
    // end SetUp as well.
    ASSERT_NO_FATAL_FAILURE(open_library("edits"));
    std::filesystem::create_directories(dir_ / "lib" / "sub");
    std::filesystem::create_directories(dir_ / "outside");
    start_handler();
    // canonical fails on a path that does not exist, so the folders are made first. The stored
    // folder path is then free of links and can be compared as text with the paths in the answers.
    lib_ = std::filesystem::canonical(dir_ / "lib");
    sql("INSERT INTO folders(path, kind) VALUES ('" + lib_.string() + "', 'library')");
    auto jpeg = image::encode_jpeg(gradient(60, 40), 90);
    ASSERT_TRUE(jpeg.ok());
    photo_path_ = lib_ / "Beach.jpg";
    write(photo_path_, std::string(jpeg->begin(), jpeg->end()));
    sql("INSERT INTO photos(folder_id, path, size, mtime, taken_at, kind) VALUES (1, '" + photo_path_.string() +
        "', 10, 1000, 1700000000, 0)");
    // The camera and time of this row are what a saved video frame is expected to carry over into
    // its own EXIF data.
    sql("INSERT INTO photos(folder_id, path, size, mtime, kind, camera, gps_lat, gps_lon, taken_at) VALUES (1, '" +
        (lib_ / "clip.mp4").string() + "', 10, 1000, 1, 'Cam', 48.8577, 2.2945, 1709251199)");
  }

  // Red grows with x and green with y. The factors keep the largest picture made here within a
  // byte: 59 * 4 = 236 and 39 * 6 = 234. A picture wider than 64 or higher than 43 pixels would
  // wrap round.
  static image::DecodedPicture gradient(std::uint32_t w, std::uint32_t h) {
    image::DecodedPicture p{w, h, image::PixelLayout::Rgb8, {}};
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x)
        p.samples.insert(p.samples.end(), {static_cast<std::uint8_t>(x * 4), static_cast<std::uint8_t>(y * 6), 90});
    return p;
  }
  // The stream is a temporary, so the file is closed and its bytes are written out before the next
  // statement reads it.
  static void write(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // `extra` (",\"key\":value…") adds fields or gives one of the usual ones a value of its own: a
  // key may be given once only.
  std::string choice(const std::string& extra) {
    nlohmann::json made = nlohmann::json::parse(
        R"J({"name":"Beach (edited)","format":"jpg","quality":92,"tag":"","library":true,"show":true})J");
    // substr(1) drops the leading comma, so `,"tag":"x"` becomes the object {"tag":"x"}, and
    // update puts its value in place of the usual empty tag.
    if (!extra.empty()) made.update(nlohmann::json::parse("{" + extra.substr(1) + "}"));
    // The recipe is always one quarter turn of photo 1, so a copy of the 60 by 40 picture has to
    // come out as 40 by 60.
    return nlohmann::json{{"id", 1}, {"recipe", {{"turn", 1}}}, {"choice", made}}.dump();
  }

  std::filesystem::path lib_, photo_path_;
};

TEST_F(EditCommandsTest, RecipesAreStoredNormalisedAndClearedWhenTheyChangeNothing) {
  struct Step {
    const char* command;
    const char* body;
    const char* answer;
  };
  const char* normalised =
      R"({"v":1,"turn":1,"flip":false,"crop":null,"brightness":0.25,"contrast":0.0,"saturation":0.0,"warmth":0.0,"tint":0.0,"mono":false})";
  // The steps share one database and depend on this order. Five quarter turns are stored as one,
  // since 5 - 4 = 1. edit_ids keeps the order and the repeats of the ids asked for, so [2,1,7,1]
  // gives [1,1]. A crop of the whole picture changes nothing and removes the stored recipe. Photo
  // 99 does not exist, so its recipe is answered with null but not kept.
  const Step steps[] = {
      {"edit_get", R"({"id":1})", "null"},
      {"edit_set", R"({"id":1,"recipe":{"turn":5,"brightness":0.25}})", "null"},
      {"edit_get", R"({"id":1})", normalised},
      {"edit_ids", R"({"ids":[2,1,7,1]})", "[1,1]"},
      {"edit_ids", R"({"ids":[]})", "[]"},
      {"edit_set", R"({"id":1,"recipe":{"crop":{"x":0,"y":0,"w":1,"h":1}}})", "null"},
      {"edit_get", R"({"id":1})", "null"},
      {"edit_ids", R"({"ids":[1]})", "[]"},
      {"edit_set", R"({"id":99,"recipe":{"turn":1}})", "null"},
      {"edit_ids", R"({"ids":[99]})", "[]"},
      {"edit_set", R"({"id":1,"recipe":{"brightness":1e39,"crop":{"x":0.9,"y":0,"w":0.5,"h":1}}})", "null"},
  };
  for (const Step& s : steps) {
    auto answer = call(s.command, s.body);
    EXPECT_EQ(answer.json, s.answer) << s.command << " " << s.body;
  }
  // The last step's recipe was brought into range: 1e39 is too large for a float and became 0.0,
  // and a crop at 0.9 with width 0.5 would end at 1.4, so it was moved to 0.5 and kept its width.
  EXPECT_EQ(
      text("SELECT recipe FROM photo_edits WHERE photo_id = 1"),
      R"({"v":1,"turn":0,"flip":false,"crop":{"x":0.5,"y":0.0,"w":0.5,"h":1.0},"brightness":0.0,"contrast":0.0,"saturation":0.0,"warmth":0.0,"tint":0.0,"mono":false})");
  // The turn is read as a byte. 256 does not fit and the whole request is refused, while 5 fits
  // and is reduced.
  EXPECT_EQ(call("edit_set", R"({"id":1,"recipe":{"turn":256}})").status, 400);
  // A damaged stored text reads as no edit, and is still listed.
  sql("UPDATE photo_edits SET recipe = '{\"turn\":1} x' WHERE photo_id = 1");
  EXPECT_EQ(call("edit_get", R"({"id":1})").json, "null");
  EXPECT_EQ(call("edit_ids", R"({"ids":[1]})").json, "[1]");
  sql("UPDATE photo_edits SET recipe = '{}' WHERE photo_id = 1");
  // An empty object is readable, unlike the damaged text, so it comes back as a recipe of default
  // values and not as null, even though it changes nothing.
  EXPECT_EQ(
      call("edit_get", R"({"id":1})").json,
      R"({"v":1,"turn":0,"flip":false,"crop":null,"brightness":0.0,"contrast":0.0,"saturation":0.0,"warmth":0.0,"tint":0.0,"mono":false})");
}

TEST_F(EditCommandsTest, SaveFolderKnownAndTheNameRule) {
  // A folder inside the library counts and a slash at the end does no harm. The next path only
  // begins with the same letters as the library folder, so it must not count.
  EXPECT_EQ(call("save_folder_known", "{\"dir\":" + quoted((lib_ / "sub").string() + "/") + "}").json, "true");
  EXPECT_EQ(call("save_folder_known", "{\"dir\":" + quoted(lib_.string() + "2") + "}").json, "false");
  EXPECT_EQ(call("save_folder_known", "{\"dir\":" + quoted((dir_ / "outside").string()) + "}").json, "false");

  // The longest library folder that holds the path, whole names only.
  std::vector<index::FolderRow> folders = {{1, lib_.string()}, {2, (lib_ / "trips").string()}};
  EXPECT_EQ(library_folder_holding(folders, (lib_ / "trips" / "2024").string() + "/"), 2);
  EXPECT_EQ(library_folder_holding(folders, lib_.string() + "Old"), std::nullopt);
  EXPECT_EQ(library_folder_holding(folders, lib_.string()), 1);
  // Case matters: "Trips" is not folder 2, so the folder above it is the one that holds the path.
  EXPECT_EQ(library_folder_holding(folders, (lib_ / "Trips").string()), 1);

  struct Case {
    const char* typed;
    const char* result;
  };
  // Spaces and dots at the ends are trimmed and the colon and question mark are dropped, which
  // leaves "Mypicture". A name with nothing left is refused, and a slash or backslash is refused
  // too, not dropped, so a name cannot lead into another folder.
  for (const Case& c : {Case{"  ..My:picture?..  ", "Mypicture"},
                        {"...", "Type a name for the picture."},
                        {"   ", "Type a name for the picture."},
                        {"../x", "A name cannot have any of these in it: \\ / : * ? \" < > |"},
                        {"a\\b", "A name cannot have any of these in it: \\ / : * ? \" < > |"}}) {
    auto cleaned = clean_picture_name(c.typed);
    EXPECT_EQ(cleaned.ok() ? *cleaned : cleaned.error().detail(), c.result) << c.typed;
  }
  EXPECT_EQ(clean_picture_name(std::string(130, 'a'))->size(), 120u);

  // No folder is chosen here, so the path passed as the last argument decides: the picture goes
  // beside the original. "JPEG" is taken as the jpg format, and the file name ends in .jpg.
  SaveChoice pick{std::nullopt, "Holiday", core::OpenWord<PictureFormat>::of_text("JPEG"), 90, std::nullopt, "",
                  true,         false};
  write(lib_ / "Holiday.jpg", "x");
  write(lib_ / "Holiday 2.jpg", "x");
  auto target = resolve_save_path(*library_, pick, photo_path_.string());
  ASSERT_TRUE(target.ok());
  EXPECT_EQ(target->path, lib_ / "Holiday 3.jpg");
  EXPECT_EQ(target->folder_id, 1);
  // Choosing makes no file: a program ended before the picture is whole leaves no empty picture.
  EXPECT_FALSE(std::filesystem::exists(lib_ / "Holiday 3.jpg"));
  // The name is not held for the caller either, so asking twice gives the same path.
  EXPECT_EQ(resolve_save_path(*library_, pick, photo_path_.string())->path, lib_ / "Holiday 3.jpg");
  // The name is looked at before the format, the format before the folder.
  pick.format = core::OpenWord<PictureFormat>::of_text("tiff");
  EXPECT_EQ(resolve_save_path(*library_, pick, std::nullopt).error().detail(), "Choose a format for the picture.");
  pick.name = "...";
  EXPECT_EQ(resolve_save_path(*library_, pick, std::nullopt).error().detail(), "Type a name for the picture.");
  pick.name = "Holiday";
  pick.format = PictureFormat::Png;
  // The name and format are good again, but there is neither a chosen folder nor an original to
  // save beside.
  EXPECT_EQ(resolve_save_path(*library_, pick, std::nullopt).error().detail(), "Choose a folder to save in.");
  pick.dir = (dir_ / "gone").string();
  EXPECT_EQ(resolve_save_path(*library_, pick, std::nullopt).error().detail(),
            "The folder " + (dir_ / "gone").string() + " is not there.");
}

TEST_F(EditCommandsTest, EditedCopyIsANewLibraryItemBesideTheOriginal) {
  const auto before = std::filesystem::file_size(photo_path_);
  const std::string original_bytes = text("SELECT path FROM photos WHERE id = 1");
  auto answer = call("edit_save_copy", choice(R"(,"tag":" Edited ")"));
  ASSERT_EQ(answer.status, 200) << answer.json;
  // The copy gets the name from the choice with the ending of its format, in the folder of photo
  // 1, because the choice names no folder.
  EXPECT_EQ(answer.json, quoted((lib_ / "Beach (edited).jpg").string()));
  auto copy = image::decode_photo(lib_ / "Beach (edited).jpg");
  ASSERT_TRUE(copy.ok());
  // The quarter turn swaps the sides, which shows that the recipe was applied to the copy.
  EXPECT_EQ(copy->width, 40u);
  EXPECT_EQ(copy->height, 60u);
  // The original must stay untouched. Its size is compared with the one taken before the save.
  EXPECT_EQ(std::filesystem::file_size(photo_path_), before);
  EXPECT_EQ(
      text("SELECT CAST(COUNT(*) AS TEXT) FROM photos WHERE path = '" + (lib_ / "Beach (edited).jpg").string() + "'"),
      "1");
  // The tag was sent as " Edited " and is stored without the outer spaces.
  EXPECT_EQ(text("SELECT tag FROM user_tags"), "Edited");
  ASSERT_EQ(events_->events.size(), 2u);
  EXPECT_EQ(events_->events[0], "frame-saved null");
  // The new photo's id is not fixed here, so only the start of the event is compared: rfind from
  // position 0 can match at the very beginning only.
  EXPECT_EQ(events_->events[1].rfind("show-frame {\"id\":", 0), 0u);
  // A second save never replaces the first.
  auto again = call("edit_save_copy", choice(""));
  EXPECT_EQ(again.json, quoted((lib_ / "Beach (edited) 2.jpg").string()));

  // Outside the library: written, not added, no event.
  events_->events.clear();
  // The choice still asks for both library and show. It is the folder that decides, since no
  // library folder holds it.
  auto outside =
      call("edit_save_copy", choice(",\"dir\":" + quoted((dir_ / "outside").string()) + R"(,"format":"png")"));
  EXPECT_EQ(outside.json, quoted((dir_ / "outside" / "Beach (edited).png").string()));
  EXPECT_TRUE(events_->events.empty());

  // Row 2 is in the table, but it is a video and has no file. It gets the same sentence as a photo
  // that is gone.
  EXPECT_EQ(
      call(
          "edit_save_copy",
          R"({"id":2,"recipe":{},"choice":{"name":"x","format":"jpg","quality":1,"tag":"","library":false,"show":false}})")
          .json,
      quoted("This photo is no longer in the library."));
  // The answer is JSON, so the backslash and the quote in the sentence are expected in escaped
  // form, unlike in the direct checks of clean_picture_name.
  EXPECT_EQ(call("edit_save_copy", choice(R"(,"name":"../up")")).json,
            quoted("A name cannot have any of these in it: \\\\ / : * ? \\\" < > |"));
}

// An edited copy is made only of a file of the library: the photo swapped for a link to a picture
// elsewhere, or its folder swapped so, is refused with the sentence of a photo gone, and nothing is
// written.
TEST_F(EditCommandsTest, AnEditedCopyIsMadeOnlyOfAFileOfTheLibrary) {
  // The picture elsewhere is a good JPEG, so a refusal cannot come from a failure to decode it.
  auto jpeg = image::encode_jpeg(gradient(30, 20), 90);
  ASSERT_TRUE(jpeg.ok());
  std::filesystem::create_directories(dir_ / "elsewhere");
  write(dir_ / "elsewhere" / "Beach.jpg", std::string(jpeg->begin(), jpeg->end()));
  write(lib_ / "sub" / "Beach.jpg", std::string(jpeg->begin(), jpeg->end()));
  // This row becomes photo 3, after the two from SetUp.
  sql("INSERT INTO photos(folder_id, path, size, mtime, kind) VALUES (1, '" + (lib_ / "sub" / "Beach.jpg").string() +
      "', 10, 1000, 0)");
  std::filesystem::remove(photo_path_);
  std::filesystem::create_symlink(dir_ / "elsewhere" / "Beach.jpg", photo_path_);
  // The real folder has to move away before a link can take its name. The picture elsewhere is
  // also called Beach.jpg, so the path of photo 3 still leads to a readable file through the link.
  std::filesystem::rename(lib_ / "sub", dir_ / "sub-away");
  std::filesystem::create_directory_symlink(dir_ / "elsewhere", lib_ / "sub");
  for (const std::int64_t id : {1, 3}) {
    nlohmann::json body = nlohmann::json::parse(choice(""));
    body["id"] = id;
    EXPECT_EQ(call("edit_save_copy", body.dump()).json, quoted("This photo is no longer in the library.")) << id;
  }
  // The walk does not enter linked folders, but the folder the links point to is itself under
  // dir_, so a copy written through a link would be found as well.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_))
    EXPECT_EQ(entry.path().filename().string().find("edited"), std::string::npos) << entry.path();
  EXPECT_TRUE(events_->events.empty());
}

TEST_F(EditCommandsTest, VideoFramesAreSavedBesideTheVideo) {
  auto jpeg = image::encode_jpeg(gradient(32, 16), 90);
  ASSERT_TRUE(jpeg.ok());
  const std::string body(jpeg->begin(), jpeg->end());
  // The body is the bare picture, so the video's id and the time travel in headers. 83456 ms is 1
  // minute and 23.456 seconds, which gives the name "clip-1m23.456s.jpg".
  platform::HeaderMap headers = {
      {"content-type", "application/octet-stream"}, {"x-video-id", "2"}, {"x-frame-ms", "83456"}};
  auto first = call("save_video_frame", body, headers);
  ASSERT_EQ(first.status, 200) << first.json;
  EXPECT_NE(first.json.find("\"name\":\"clip-1m23.456s.jpg\""), std::string::npos) << first.json;
  // A plus sign is accepted and means the same time. The name is therefore taken already and the
  // second frame gets " (2)", where an edited copy would get " 2".
  headers["x-frame-ms"] = "+83456";
  auto second = call("save_video_frame", body, headers);
  EXPECT_NE(second.json.find("\"name\":\"clip-1m23.456s (2).jpg\""), std::string::npos) << second.json;
  auto exif = image::read_exif(lib_ / "clip-1m23.456s.jpg");
  ASSERT_TRUE(exif);
  // 2024-02-29 23:59:59 plus 83 s.
  EXPECT_EQ(exif->first_ascii(image::ExifIfd::Exif, 0x9003), "2024:03:01 00:01:22");
  // The 456 ms beyond the whole 83 seconds are kept in a field of their own.
  EXPECT_EQ(exif->first_ascii(image::ExifIfd::Exif, 0x9291), "456");
  EXPECT_EQ(exif->first_ascii(image::ExifIfd::Primary, 0x0110), "Cam");
  // Rows 1 and 2 come from SetUp, so an id above 2 belongs to a saved frame.
  EXPECT_EQ(text("SELECT tag FROM user_tags WHERE photo_id > 2 LIMIT 1"), "Video frame");
  EXPECT_EQ(events_->events.front(), "frame-saved null");

  struct Refusal {
    std::string body;
    platform::HeaderMap headers;
    const char* answer;
  };
  // The time "12a" is refused as a whole, not read as 12, and gets the same sentence as a missing
  // one. Id 1 is a photo, not a video. The last body begins as a JPEG does but holds no picture,
  // so it gets a different sentence from the PNG bytes.
  const Refusal refusals[] = {
      {"{}", {}, "No picture was sent."},
      {body, {{"content-type", "application/octet-stream"}, {"x-video-id", "2"}}, "The video and time were not sent."},
      {body,
       {{"content-type", "application/octet-stream"}, {"x-video-id", "2"}, {"x-frame-ms", "12a"}},
       "The video and time were not sent."},
      {body,
       {{"content-type", "application/octet-stream"}, {"x-video-id", "1"}, {"x-frame-ms", "1"}},
       "Not a video in the library."},
      {"\x89PNG",
       {{"content-type", "application/octet-stream"}, {"x-video-id", "2"}, {"x-frame-ms", "1"}},
       "the frame is not a JPEG"},
      {"\xff\xd8\xff\xdb"
       "garbage",
       {{"content-type", "application/octet-stream"}, {"x-video-id", "2"}, {"x-frame-ms", "1"}},
       "the frame is not a readable JPEG"},
  };
  for (const Refusal& r : refusals)
    EXPECT_EQ(call("save_video_frame", r.body, r.headers).json, quoted(r.answer)) << r.answer;
  std::size_t files = 0;
  // The comparison adds 1 or 0 for each file, so a .jpg left behind by a refused request would
  // raise the count.
  for (const auto& entry : std::filesystem::directory_iterator(lib_)) files += entry.path().extension() == ".jpg";
  EXPECT_EQ(files, 3u);  // Beach and the two frames
}

// The rescans that a folder's watcher asked for, as folder id lists.
class RescansAskedFor {
 public:
  // Handed to the watcher as its callback. The lock lets it add calls while the test waits in
  // until.
  void add(std::vector<std::int64_t> ids) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(ids));
    changed_.notify_all();
  }
  // Waits until a rescan of the folder was asked for; every call until then.
  std::optional<std::vector<std::vector<std::int64_t>>> until(std::int64_t folder, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // Looks through every call gathered so far, so a rescan asked for before the wait began counts
    // too.
    const bool seen = changed_.wait_for(lock, limit, [&] {
      return std::any_of(calls_.begin(), calls_.end(),
                         [&](const auto& ids) { return std::find(ids.begin(), ids.end(), folder) != ids.end(); });
    });
    if (!seen) return std::nullopt;
    // Taking the calls out makes the next wait start from an empty list, so each save is judged by
    // its own rescans. After a timeout they stay, and the next wait still sees them.
    auto calls = std::move(calls_);
    calls_.clear();
    return calls;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::vector<std::int64_t>> calls_;
};

// The folder watcher sees a saved picture's file as soon as it is made, so the program must have
// recorded the path as its own by then; else every save into the library rescans its folder.
TEST_F(EditCommandsTest, SavesIntoTheLibraryStartNoRescanWithTheRealWatcher) {
  using namespace std::chrono_literals;
  // One and the same object goes to the state, the services and the watcher. With separate ones,
  // the saves would be recorded where the watcher does not look.
  auto writes = std::make_shared<RecentWrites>(std::make_shared<core::SystemClock>());
  state_->recent_writes = writes;
  slot_.provide<RecentWrites>(writes);
  std::filesystem::create_directories(dir_ / "other");
  const auto other = std::filesystem::canonical(dir_ / "other");
  // This is the second folder row, so its id is 2, the number the marker waits for.
  sql("INSERT INTO folders(path, kind) VALUES ('" + other.string() + "', 'library')");
  auto asked = std::make_shared<RescansAskedFor>();
  AutoRescanServices services{library_,
                              [](const std::string&) { return false; },
                              [](const std::string&) { return false; },
                              nullptr,
                              [asked](std::vector<std::int64_t> ids) { asked->add(std::move(ids)); },
                              writes,
                              std::make_shared<NetworkRescanSetting>()};
  auto rescans = AutoRescans::start(services, RescanTimings{200ms, 20ms, 50ms, 3600s});
  ASSERT_TRUE(rescans.ok());
  // A new photo in the other folder is a change the watcher passes on. A change there comes after
  // the save under test, so a rescan the save caused would be asked for no later than this one.
  int markers = 0;
  // Each marker has a new name, so each one is a new file to the watcher, not a change to an
  // earlier one.
  auto rescans_until_marker = [&](std::chrono::milliseconds limit) {
    std::ofstream(other / ("marker" + std::to_string(++markers) + ".jpg")) << "x";
    return asked->until(2, limit);
  };
  std::optional<std::vector<std::vector<std::int64_t>>> ready;
  // A marker written before the watches are in place may never be reported, so each try writes
  // another. Forty tries of 500 ms give up after about 20 seconds.
  for (int attempt = 0; attempt < 40 && !ready; ++attempt) ready = rescans_until_marker(500ms);  // watches set up
  ASSERT_TRUE(ready);

  auto jpeg = image::encode_jpeg(gradient(32, 16), 90);
  ASSERT_TRUE(jpeg.ok());
  struct Save {
    const char* command;
    std::string body;
    platform::HeaderMap headers;
  };
  const Save saves[] = {
      {"edit_save_copy", choice(""), {}},
      {"edit_save_copy", choice(""), {}},  // the second name tried is taken: "Beach (edited) 2.jpg"
      {"save_video_frame",
       std::string(jpeg->begin(), jpeg->end()),
       {{"content-type", "application/octet-stream"}, {"x-video-id", "2"}, {"x-frame-ms", "1000"}}},
  };
  for (const Save& save : saves) {
    auto answer = call(save.command, save.body, save.headers);
    ASSERT_EQ(answer.status, 200) << save.command << ": " << answer.json;
    // Returns everything asked for up to the marker's rescan, so an unwanted rescan of the library
    // folder, id 1, shows up in these lists.
    auto calls = rescans_until_marker(5000ms);
    ASSERT_TRUE(calls) << save.command;
    for (const auto& ids : *calls)
      EXPECT_EQ(std::find(ids.begin(), ids.end(), 1), ids.end()) << save.command << " started a rescan of its folder";
  }
}

TEST_F(EditCommandsTest, PreviewsAnswerAJpegOfTheRecipeInTheAddress) {
  // A picture that cannot be decoded gives 0 by 0, so the comparison fails with a readable message
  // and the missing result is never touched.
  auto size_of = [](const std::string& jpeg) {
    auto decoded =
        image::decode_picture_bytes(std::span(reinterpret_cast<const std::uint8_t*>(jpeg.data()), jpeg.size()));
    return decoded.ok() ? std::pair{decoded->width, decoded->height} : std::pair{0u, 0u};
  };
  const auto plain = render_edit_preview(*library_, 1, std::nullopt);
  ASSERT_EQ(plain.status, 200);
  EXPECT_EQ(size_of(plain.jpeg), (std::pair{60u, 40u}));  // smaller than the edge: as it is
  // The e=10 leaves the size alone here. Only the quarter turn shows, as 60 by 40 becomes 40 by
  // 60.
  EXPECT_EQ(size_of(render_edit_preview(*library_, 1, "e=10&t=1").jpeg), (std::pair{40u, 60u}));
  // The crop is given in parts of the picture: half of 60 by 40 is 30 by 20.
  EXPECT_EQ(size_of(render_edit_preview(*library_, 1, "cx=0&cy=0&cw=0.5&ch=0.5").jpeg), (std::pair{30u, 20u}));
  // The same recipe gives the same bytes.
  EXPECT_EQ(render_edit_preview(*library_, 1, "b=0.3&s=-0.2").jpeg,
            render_edit_preview(*library_, 1, "b=0.3&s=-0.2").jpeg);
  EXPECT_EQ(render_edit_preview(*library_, 2, std::nullopt).status, 404);   // a video
  EXPECT_EQ(render_edit_preview(*library_, 99, std::nullopt).status, 404);  // not in the library
  // This row becomes photo 3. It is in the library but its file is no picture, which has to give
  // 500 and not the 404 of an unknown photo.
  sql("INSERT INTO photos(folder_id, path, size, mtime, kind) VALUES (1, '" + (lib_ / "broken.jpg").string() +
      "', 3, 1, 0)");
  write(lib_ / "broken.jpg", "bad");
  EXPECT_EQ(render_edit_preview(*library_, 3, std::nullopt).status, 500);

  // None of these holds a usable id: it is absent, followed by a letter, a bare sign, or, with
  // twenty digits, too large for 64 bits.
  for (const char* path : {"edit", "edit/12x", "edit/+", "edit/99999999999999999999"}) {
    auto [responder, answer] = platform::make_media_responder();
    serve_edit_preview(RouteCall{route_services(slot_), path, std::nullopt, std::nullopt, nullptr}, responder);
    // Waiting zero seconds demands that the refusal is answered within the call itself. It also
    // keeps get from blocking for good if no answer came.
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::ready) << path;
    EXPECT_EQ(answer.get().status, 404) << path;
  }
}

TEST_F(EditCommandsTest, PrintingWithoutAWindowSaysSo) {
  // The handler runs without a window in this fixture, and the command must answer with a sentence
  // for the user.
  EXPECT_EQ(call("print_page").json, quoted("There is no window to print from: Moxel runs without one."));
}

}  // namespace
}  // namespace moxel::app::dispatch
