// The desktop picture, lock screen, daily photo, status and revert over a real library, with the
// recording stand-in of the desktop and the Linux form of the schedule writing into a test folder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "test_services.hpp"
#include "app/desktop/os_pictures.hpp"
#include "app/dispatch/command_dispatch.hpp"
#include "handler_calls.hpp"
#include "image/jpeg_copies.hpp"
#include "image/photo_probe.hpp"
#include "index/slideshows/slideshow_store.hpp"
#include "library_test_state.hpp"
#include "support/temp_folder.hpp"

namespace moxel::app::desktop {
namespace {

namespace fs = std::filesystem;
using Messages = std::vector<std::string>;

// Each test has a temporary folder of its own that serves as Moxel's data folder, with the
// recorded desktop state, the schedule files and the pictures under it. Tests arrange photos and
// slideshows through the helpers, act through os() and then look at the desktop, the settings and
// the files.
class OsPicturesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "pics");
    state_ = dispatch::library_test_state(dir_);
    ASSERT_NE(state_, nullptr);
    pictures_ = std::make_shared<platform::RecordingDesktopPictures>(dir_ / "desktop-state.json", nullptr, true);
    schedule_ = platform::make_linux_daily_schedule(dir_ / "config", false);
    // The folder row has to come before any photo, since the photo rows below name folder_id 1.
    sql("INSERT INTO folders(path, kind) VALUES ('" + (dir_ / "pics").string() + "', 'library')");
  }

  // Built anew for each call, so a saver_ that a test sets halfway is seen from the next call on;
  // until then the pointer is null. The executable's path has a space in it, so the entries
  // written from it show whether it is quoted.
  OsContext os() {
    return OsContext{*state_->library, dir_, *pictures_, *schedule_, fs::path("/opt/Moxel Photos/moxel"), now_,
                     saver_.get()};
  }

  void sql(const std::string& text) {
    index::ConnectionGuard guard(*state_->library);
    auto done = guard->execute_batch(text);
    ASSERT_TRUE(done.ok()) << text << ": " << done.error().detail();
  }

  // A grey JPEG of that size in the library; its id.
  std::int64_t add_photo(std::uint32_t width, std::uint32_t height) {
    // The counter gives both the file name and the id returned; the id is not asked of the
    // database. It holds only while rows come in step, so a test that inserts a photo row with sql
    // must not call add_photo afterwards.
    const fs::path path = dir_ / "pics" / (std::to_string(++photos_) + ".jpg");
    // Three bytes for each pixel, so 2400 by 1600 takes 11,520,000. Widening the first factor
    // keeps the product from wrapping in 32 bits.
    image::DecodedPicture picture{width, height, image::PixelLayout::Rgb8,
                                  std::vector<std::uint8_t>(std::size_t{width} * height * 3, 128)};
    auto bytes = image::encode_jpeg(picture);
    EXPECT_TRUE(bytes.ok());
    // The stream is a temporary, so the file is flushed and closed by the end of this statement,
    // before its row is added.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    sql("INSERT INTO photos(folder_id, path, size, mtime, kind, width, height) VALUES (1, '" + path.string() +
        "', 100, 1000, 0, " + std::to_string(width) + ", " + std::to_string(height) + ")");
    return photos_;
  }

  std::int64_t add_slideshow(const std::string& name, const std::vector<std::int64_t>& ids) {
    auto show = index::create_slideshow_db(*state_->library, name, false, std::nullopt, ids);
    EXPECT_TRUE(show.ok());
    return show->id;
  }
  // Loads the show, changes one field and saves the whole record, so the daily flags stay as they
  // were. The two checks keep a failed query and an unknown id from being dereferenced.
  void flag_saver(std::int64_t id, bool on) {
    auto show = index::slideshow_by_id(*state_->library, id);
    ASSERT_TRUE(show.ok() && *show);
    (*show)->screen_saver = on;
    ASSERT_TRUE(index::save_slideshow_db(*state_->library, **show).ok());
  }
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // Writes both daily flags each time, so false clears one that was set before. The screen saver
  // flag is kept.
  void flag(std::int64_t id, bool desktop, bool lock) {
    auto show = index::slideshow_by_id(*state_->library, id);
    ASSERT_TRUE(show.ok() && *show);
    (*show)->daily_desktop = desktop;
    (*show)->daily_lock = lock;
    ASSERT_TRUE(index::save_slideshow_db(*state_->library, **show).ok());
  }

  // An error, a missing key and a stored empty text all come back as "", so a check against ""
  // does not tell them apart.
  std::string setting(const std::string& key) {
    auto value = index::get_setting(*state_->library, core::SettingKey{key});
    return value.ok() && *value ? **value : "";
  }

  // A picture of the user's own, outside the data folder.
  fs::path users_picture(const std::string& name) {
    // A bare name lands in dir_ itself, beside the slideshow folder, so it does not count as one
    // of Moxel's own files. The content is no image, which is enough where only the path matters.
    // Folders in the name must exist already.
    fs::path path = dir_ / name;
    std::ofstream(path) << "picture";
    return path;
  }

  test_support::TempFolder temp_{"os-pictures"};
  // Members are initialised in the order they are declared, so temp_ has to stay above dir_.
  fs::path dir_ = temp_.path();
  std::shared_ptr<TestServices> state_;
  std::shared_ptr<platform::RecordingDesktopPictures> pictures_;
  std::shared_ptr<platform::DailySchedule> schedule_;
  std::shared_ptr<platform::ScreenSaver> saver_;
  std::optional<std::int64_t> now_ = 1'800'000'000;
  std::int64_t photos_ = 0;
};

TEST_F(OsPicturesTest, OwnSlideshowFilesAreWholeComponentsInside) {
  EXPECT_TRUE(is_own_slideshow_file((dir_ / "slideshow" / "desktop.jpg").string(), dir_));
  // The ".." is worked out before the folders are compared, so x/../slideshow counts as slideshow.
  EXPECT_TRUE(is_own_slideshow_file((dir_ / "x" / ".." / "slideshow" / "a.jpg").string(), dir_));
  // A shared beginning of the name is not enough: slideshow-old is another folder.
  EXPECT_FALSE(is_own_slideshow_file((dir_ / "slideshow-old" / "desktop.jpg").string(), dir_));
  EXPECT_FALSE(is_own_slideshow_file((dir_ / "slideshow").string(), dir_));
  EXPECT_FALSE(is_own_slideshow_file("", dir_));
  EXPECT_FALSE(is_own_slideshow_file("/usr/share/backgrounds/a.jpg", dir_));
}

TEST_F(OsPicturesTest, StyleAndSizeOfTheDesktopPicture) {
  const auto huge = add_photo(7680, 4320);
  const auto wide = add_photo(1800, 1200);
  const auto small = add_photo(1799, 1200);
  // This row takes id 4, after the three photos above, and has no width or height.
  sql("INSERT INTO photos(folder_id, path, size, mtime, kind) VALUES (1, '/gone.jpg', 1, 1, 0)");
  // 1800 by 1200 is just enough for style 10. With one column fewer it is 6, which is also the
  // answer for a photo with no known size and for an id that does not exist.
  EXPECT_EQ(wallpaper_style_for(*state_->library, wide), "10");
  EXPECT_EQ(wallpaper_style_for(*state_->library, small), "6");
  EXPECT_EQ(wallpaper_style_for(*state_->library, 4), "6");  // size unknown
  EXPECT_EQ(wallpaper_style_for(*state_->library, 999), "6");

  const auto own = users_picture("mine.jpg");
  ASSERT_TRUE(pictures_->set_desktop(own.string(), "6").ok());
  // No value means success; a refusal comes back as the sentence for the user. The picture
  // replaced here is remembered as path, style and a third value, on a line each.
  EXPECT_EQ(set_desktop_picture(os(), huge), std::nullopt);
  const fs::path written = dir_ / "slideshow" / "desktop.jpg";
  auto meta = image::probe_photo(written);
  // Both sides are halved, 7680 to 3840 and 4320 to 2160, so the picture is made smaller without
  // changing its shape.
  EXPECT_EQ(meta.width, 3840u);
  EXPECT_EQ(meta.height, 2160u);
  EXPECT_EQ(pictures_->read_desktop(), (platform::DesktopPicture{written.string(), "10", "0"}));
  EXPECT_EQ(setting("desktop_before"), own.string() + "\n6\n0");

  EXPECT_EQ(set_desktop_picture(os(), small), std::nullopt);
  EXPECT_EQ(pictures_->read_desktop().style, "6");
  // Still the user's picture, not Moxel's first one.
  EXPECT_EQ(setting("desktop_before"), own.string() + "\n6\n0");
  EXPECT_EQ(set_desktop_picture(os(), 999), "That photo is not in the library.");

  auto status = read_os_status(os());
  EXPECT_TRUE(status.desktop.ours);
  EXPECT_EQ(status.desktop.original, own.string());
  EXPECT_EQ(os_revert(os(), RevertWhat::Desktop), Messages{"Your own desktop picture is back."});
  EXPECT_EQ(pictures_->read_desktop(), (platform::DesktopPicture{own.string(), "6", "0"}));
  EXPECT_EQ(setting("desktop_before"), "");
  EXPECT_EQ(os_revert(os(), RevertWhat::Desktop), Messages{"Your desktop picture is already your own."});
}

// What was remembered is given back once and then forgotten, as it was: "no picture" is put back
// as no picture, and a picture whose file has gone fails once, naming the desktop, and is not
// offered again.
TEST_F(OsPicturesTest, TheRememberedPictureIsGivenBackOnceAsItWas) {
  const auto photo = add_photo(2000, 1000);
  struct Case {
    const char* what;
    bool had_picture;
    bool file_gone;
    Messages first;
  };
  const Case cases[] = {
      {"no picture", false, false, {"Your own desktop picture is back."}},
      {"a gone file", true, true, {"The desktop would not change its picture (the file is not there any more)."}},
  };
  // The cases share one library and desktop. Each ends with desktop_before empty, so the next one
  // remembers its own picture afresh.
  for (const Case& c : cases) {
    const auto own = users_picture("mine.jpg");
    ASSERT_TRUE(pictures_->set_desktop(c.had_picture ? own.string() : "", "10").ok()) << c.what;
    ASSERT_EQ(set_desktop_picture(os(), photo), std::nullopt) << c.what;
    EXPECT_EQ(image::probe_photo(dir_ / "slideshow" / "desktop.jpg").width, 2000u);
    // Removed only after Moxel has remembered the path, so it is the revert that meets the missing
    // file.
    if (c.file_gone) fs::remove(own);
    EXPECT_TRUE(read_os_status(os()).desktop.ours) << c.what;
    EXPECT_EQ(os_revert(os(), RevertWhat::Desktop), c.first) << c.what;
    EXPECT_EQ(setting("desktop_before"), "") << c.what;
    if (!c.file_gone) {
      EXPECT_EQ(pictures_->read_desktop().path, "") << c.what;
    }
    // Nothing is offered back any more.
    auto status = read_os_status(os());
    EXPECT_EQ(status.desktop.original, std::nullopt) << c.what;
    const Messages again = os_revert(os(), RevertWhat::Desktop);
    ASSERT_EQ(again.size(), 1u) << c.what;
    EXPECT_TRUE(again[0] == "Your desktop picture is already your own." ||
                again[0] == "Moxel does not know which picture was your desktop. Choose one in the desktop's settings.")
        << c.what << ": " << again[0];
  }
}

TEST_F(OsPicturesTest, ACleanMachineHasNothingOfMoxels) {
  auto status = read_os_status(os());
  for (const auto* item : {&status.desktop, &status.lock, &status.saver}) {
    EXPECT_FALSE(item->ours);
    EXPECT_EQ(item->original, std::nullopt);
  }
  EXPECT_FALSE(status.scheduled);
  EXPECT_TRUE(status.supported);
  // Reverting all four gives one message for each, in a set order, even with nothing to undo and
  // with no screen saver object at all.
  EXPECT_EQ(os_revert(os(), RevertWhat::All),
            (Messages{"Your desktop picture is already your own.", "Your lock screen picture is already your own.",
                      "Moxel is not your screen saver.",
                      "The daily photo is stopped. The pictures now on your desktop and lock screen stay."}));
}

// Through the commands as the page calls them: a word os_revert does not know is refused and puts
// nothing back, where it once reverted all four; a photo that cannot be had leaves no remembered
// picture behind for a later revert to "restore".
TEST_F(OsPicturesTest, TheCommandsRefuseBeforeTheyRememberAnythingAndAnyOtherWordRevertsAllFour) {
  // The commands reach the desktop through DesktopService, so it is provided before the handler is
  // made. It holds the same pictures_ and schedule_ as the fixture, which lets the test see what a
  // command did.
  Services services;
  provide_state_services(services, state_);
  auto desktop = std::make_shared<DesktopService>();
  desktop->pictures = pictures_;
  desktop->schedule = schedule_;
  services.provide<DesktopService>(desktop);
  const auto handler = dispatch::make_dispatch_handler(services);
  using dispatch::command_testing::call;

  const auto own = users_picture("mine.jpg");
  ASSERT_TRUE(pictures_->set_desktop(own.string(), "6").ok());
  ASSERT_TRUE(pictures_->set_lock_screen(own.string()).ok());
  for (const char* command : {"set_desktop_picture", "set_lock_screen_picture"}) {
    const CommandAnswer refused = call(*handler, command, R"({"id":987654})");
    EXPECT_EQ(refused.json, "\"That photo is not in the library.\"") << command;
  }
  EXPECT_EQ(setting("desktop_before"), "");
  EXPECT_EQ(setting("lock_before"), "");
  EXPECT_EQ(call(*handler, "os_revert", R"({"what":"desktop"})").json,
            R"(["Your desktop picture is already your own."])");

  const auto photo = add_photo(2400, 1600);
  const auto show = add_slideshow("Summer", {photo});
  // A word that names none of the four, the page's "all" and the empty word too, gives all four
  // back in their order: the desktop, the lock screen, the screen saver, the daily photo.
  for (const char* what : {"all", "desktp", "Desktop", "", "everything"}) {
    flag(show, true, false);
    ASSERT_EQ(call(*handler, "slideshow_apply").status, 200) << what;
    ASSERT_TRUE(schedule_->installed()) << what;
    ASSERT_TRUE(is_own_slideshow_file(pictures_->read_desktop().path, dir_)) << what;
    const CommandAnswer reverted = call(*handler, "os_revert", nlohmann::json{{"what", what}}.dump());
    ASSERT_EQ(reverted.status, 200) << what << " " << reverted.json;
    EXPECT_EQ(reverted.json, R"(["Your own desktop picture is back.","Your lock screen picture is already your own.",)"
                             R"("Moxel is not your screen saver.","The daily photo is stopped. The pictures now on )"
                             R"(your desktop and lock screen stay."])")
        << what;
    EXPECT_FALSE(schedule_->installed()) << what;
    EXPECT_EQ(pictures_->read_desktop().path, own.string()) << what;
  }
  EXPECT_EQ(call(*handler, "os_revert", R"({"what":5})").status, 400);
}

TEST_F(OsPicturesTest, LockScreenIsRememberedAndGivenBack) {
  const auto photo = add_photo(1000, 800);
  const auto own = users_picture("lock.jpg");
  ASSERT_TRUE(pictures_->set_lock_screen(own.string()).ok());
  EXPECT_EQ(set_lock_screen_picture(os(), photo), std::nullopt);
  EXPECT_EQ(pictures_->read_lock_screen(), (dir_ / "slideshow" / "lockscreen.jpg").string());
  // Only the path is remembered here, with no style line as for the desktop.
  EXPECT_EQ(setting("lock_before"), own.string());
  auto status = read_os_status(os());
  EXPECT_TRUE(status.lock.ours);
  EXPECT_EQ(status.lock.original, own.string());
  EXPECT_EQ(os_revert(os(), RevertWhat::Lock), Messages{"Your own lock screen picture is back."});
  EXPECT_EQ(pictures_->read_lock_screen(), own.string());
  EXPECT_EQ(setting("lock_before"), "");
}

TEST_F(OsPicturesTest, DailyPhotoLastIsReadInEveryLayout) {
  // The full layout is desktop time, lock screen time, desktop photo, lock screen photo; a fifth
  // part is ignored.
  EXPECT_EQ(parse_daily_photo_last("100,200,12,34,9"), (DailyPhotoLast{100, 200, 12, 34}));
  // With three parts there is one time, used for both pictures, and then the two photos.
  EXPECT_EQ(parse_daily_photo_last("100,12,34"), (DailyPhotoLast{100, 100, 12, 34}));
  EXPECT_EQ(parse_daily_photo_last(" +100 ,12"), (DailyPhotoLast{100, 100, 12, std::nullopt}));
  EXPECT_EQ(parse_daily_photo_last("abc"), (DailyPhotoLast{0, 0, std::nullopt, std::nullopt}));
  // Ids of 0 or less mean no photo.
  EXPECT_EQ(parse_daily_photo_last("1,2,0,-5"), (DailyPhotoLast{1, 2, std::nullopt, std::nullopt}));
  EXPECT_EQ(parse_daily_photo_last(""), (DailyPhotoLast{}));
  // A missing photo is written as 0, which keeps the 34 in fourth place and is read back as none.
  EXPECT_EQ(daily_photo_last_text({1, 2, std::nullopt, 34}), "1,2,0,34");
}

TEST_F(OsPicturesTest, PickingPrefersLargeLandscapes) {
  const auto landscape = add_photo(4000, 3000);
  add_photo(3000, 4000);
  add_photo(1200, 800);
  const auto show = add_slideshow("Mixed", {1, 2, 3});
  // Of the three photos one is upright and one is only 1200 by 800, so the landscape must come out
  // every time. Five rounds with a new memo each would help to show a choice that varies.
  for (int i = 0; i < 5; ++i) {
    PickMemo memo;
    EXPECT_EQ(pick_daily_photo(*state_->library, show, landscape, memo), landscape);
    EXPECT_EQ(pick_daily_photo(*state_->library, show, std::nullopt, memo), landscape);  // from the memo
  }
  PickMemo memo;
  EXPECT_EQ(pick_daily_photo(*state_->library, add_slideshow("Empty", {}), std::nullopt, memo), std::nullopt);
}

TEST_F(OsPicturesTest, DailyPhotoRunsAtMostOnceIn20HoursUnlessForced) {
  const auto a = add_photo(2400, 1600);
  const auto show = add_slideshow("Summer", {a});
  flag(show, true, true);
  // Exactly 72000 seconds, 20 hours, have passed for the desktop and 3600, one hour, for the lock
  // screen. The limit itself counts as due, so only the desktop changes.
  sql("INSERT INTO settings(key, value) VALUES ('daily_photo_last', '" + std::to_string(*now_ - 72000) + "," +
      std::to_string(*now_ - 3600) + ",12,34')");
  EXPECT_EQ(run_daily_photo(os(), false, false),
            Messages{"The desktop picture is changed to a photo from \"Summer\"."});
  // Only the desktop's time and photo move on; the lock screen keeps its time and its 34.
  EXPECT_EQ(setting("daily_photo_last"),
            std::to_string(*now_) + "," + std::to_string(*now_ - 3600) + "," + std::to_string(a) + ",34");
  EXPECT_EQ(run_daily_photo(os(), false, false), Messages{});
  // A stale lock-screen file goes once the new one is set; a name the program never writes, which
  // differs only in case, is someone else's and stays.
  users_picture("slideshow/lockscreen-77.jpg");
  users_picture("slideshow/LockScreen-78.JPG");
  // The last argument forces the lock screen although its hour-old change is too recent; the
  // desktop, changed at this same second, is left.
  EXPECT_EQ(run_daily_photo(os(), false, true),
            Messages{"The lock screen picture is changed to a photo from \"Summer\"."});
  const fs::path lock = dir_ / "slideshow" / ("lockscreen-" + std::to_string(a) + ".jpg");
  EXPECT_EQ(pictures_->read_lock_screen(), lock.string());
  EXPECT_TRUE(fs::exists(lock));
  EXPECT_FALSE(fs::exists(dir_ / "slideshow" / "lockscreen-77.jpg"));
  EXPECT_TRUE(fs::exists(dir_ / "slideshow" / "LockScreen-78.JPG"));
  EXPECT_EQ(setting("lock_applied_slideshow"), std::to_string(show));
}

TEST_F(OsPicturesTest, ApplyingFlagsSchedulesAndUnflaggingGivesThePictureBack) {
  const auto a = add_photo(2400, 1600);
  const auto show = add_slideshow("Summer", {a});
  const auto own = users_picture("mine.jpg");
  ASSERT_TRUE(pictures_->set_desktop(own.string(), "6").ok());
  const fs::path autostart = dir_ / "config" / "autostart" / "moxel-daily-photo.desktop";
  const fs::path timer = dir_ / "config" / "systemd" / "user" / "moxel-daily-photo.timer";

  // With no flag, a save leaves a picture set by hand alone.
  const auto hand = add_photo(1000, 1000);
  // A picture chosen by hand is also in the slideshow folder, so the folder alone cannot tell
  // apply to give the old one back; with no flag it must stay.
  ASSERT_EQ(set_desktop_picture(os(), hand), std::nullopt);
  EXPECT_EQ(slideshow_apply(os()), Messages{});
  EXPECT_TRUE(is_own_slideshow_file(pictures_->read_desktop().path, dir_));
  EXPECT_FALSE(fs::exists(autostart));
  ASSERT_EQ(os_revert(os(), RevertWhat::Desktop), Messages{"Your own desktop picture is back."});

  flag(show, true, false);
  EXPECT_EQ(slideshow_apply(os()), Messages{"The desktop picture is changed to a photo from \"Summer\"."});
  EXPECT_TRUE(fs::exists(autostart));
  EXPECT_TRUE(fs::exists(timer));
  EXPECT_TRUE(read_os_status(os()).scheduled);
  // Both starts run the daily photo on this data folder.
  for (const fs::path& entry : {autostart, dir_ / "config" / "systemd" / "user" / "moxel-daily-photo.service"}) {
    const std::string text = read(entry);
    EXPECT_NE(text.find("\"--daily-photo\" \"--data-dir\" \"" + dir_.string() + "\""), std::string::npos)
        << entry << ":\n"
        << text;
  }
  // Applied again, within 20 hours: the picture already comes from the slideshow.
  EXPECT_EQ(slideshow_apply(os()), Messages{});

  // With both flags off, apply undoes its own work: the picture came from the slideshow, so the
  // user's returns, and both start files go.
  flag(show, false, false);
  EXPECT_EQ(slideshow_apply(os()), Messages{"Your own desktop picture is back."});
  EXPECT_EQ(pictures_->read_desktop().path, own.string());
  EXPECT_FALSE(fs::exists(autostart));
  EXPECT_FALSE(fs::exists(timer));
}

TEST_F(OsPicturesTest, ScheduleEntriesQuoteTheCommand) {
  const std::vector<std::string> command{"/opt/My \"Moxel\" $HOME 100%/moxel", "--daily-photo"};
  const auto entry = platform::autostart_entry_text(command);
  // A desktop entry is unescaped twice, first as a text value and then as a quoted argument, so
  // two backslashes stand in the file before each quote and dollar sign inside the path. The
  // percent sign is doubled because a single one begins a field code.
  EXPECT_NE(entry.find("Exec=\"/opt/My \\\\\"Moxel\\\\\" \\\\$HOME 100%%/moxel\" \"--daily-photo\"\n"),
            std::string::npos)
      << entry;
  const auto service = platform::timer_service_text(command);
  // In a systemd unit one backslash is enough before a quote, while a dollar and a percent sign
  // are each written twice to stand for themselves.
  EXPECT_NE(service.find("ExecStart=\"/opt/My \\\"Moxel\\\" $$HOME 100%%/moxel\" \"--daily-photo\"\n"),
            std::string::npos)
      << service;
  EXPECT_NE(platform::timer_unit_text().find("OnCalendar=*-*-* 09:00:00"), std::string::npos);
}

// The user's xscreensaver settings: Moxel joins the program list as the chosen one, remembers the
// user's choice once, and gives it back on revert; the user's other lines stay as they were.
TEST_F(OsPicturesTest, TheScreenSaverIsXScreenSaversChosenProgramUntilPutBack) {
  const fs::path settings = dir_ / "home" / ".xscreensaver";
  fs::create_directories(settings.parent_path());
  // selected counts from 0, so 1 is xmatrix. The leading dash marks a program as switched off and
  // "GL:" names a visual; neither is part of the command that is read back.
  const std::string users =
      "timeout:\t0:10:00\nmode:\t\tone\nselected:\t1\nprograms:\t\t\t\t\t      \\\n"
      "\t\t\t\tmaze -root\t\t\t    \\n\\\n"
      "  -\t\t\t\txmatrix -root\t\t\t    \\n\\\n"
      "  GL: \t\t\t\tsuperquadrics -root\t    \\n\\\n\n"
      "lock:\t\tFalse\n";
  std::ofstream(settings) << users;
  saver_ = platform::make_xscreensaver_screen_saver(settings);
  ASSERT_EQ(saver_->current(), "xmatrix -root");
  const auto show = add_slideshow("Night", {add_photo(640, 480)});

  flag_saver(show, true);
  EXPECT_EQ(slideshow_apply(os()), Messages{});
  const fs::path entry = dir_ / "slideshow" / "saver" / "Moxel.desktop";
  EXPECT_EQ(saver_->current(), entry.string());
  EXPECT_EQ(setting("screen_saver_before"), "xmatrix -root");
  // Moxel is added at the end, so the user's three programs keep their positions; its place is
  // number 3 counted from 0, the value selected must have.
  EXPECT_EQ(platform::xscreensaver_programs(read(settings)),
            (std::vector<std::string>{"maze -root", "xmatrix -root", "superquadrics -root",
                                      "gio launch '" + entry.string() + "'"}));
  const std::string mine = read(settings);
  EXPECT_NE(mine.find("timeout:\t0:10:00\n"), std::string::npos) << mine;
  EXPECT_NE(mine.find("lock:\t\tFalse\n"), std::string::npos) << mine;
  EXPECT_NE(mine.find("selected:\t3\n"), std::string::npos) << mine;
  EXPECT_NE(read(entry).find("Exec=\"/opt/Moxel Photos/moxel\" \"--saver\" \"--data-dir\" \"" + dir_.string() + "\"\n"),
            std::string::npos)
      << read(entry);
  auto status = read_os_status(os());
  EXPECT_TRUE(status.saver.ours);
  EXPECT_EQ(status.saver.original, "xmatrix -root");

  // Applied again: nothing to write, and the user's choice is not forgotten for Moxel's.
  EXPECT_EQ(slideshow_apply(os()), Messages{});
  EXPECT_EQ(read(settings), mine);
  EXPECT_EQ(setting("screen_saver_before"), "xmatrix -root");

  EXPECT_EQ(os_revert(os(), RevertWhat::Saver), Messages{"Your own screen saver is back."});
  EXPECT_EQ(saver_->current(), "xmatrix -root");
  EXPECT_FALSE(read_os_status(os()).saver.ours);
  // Reverting also takes the flag off the slideshow; left on, the next apply would put Moxel back
  // as the screen saver.
  auto flagged = index::screen_saver_slideshow(*state_->library);
  ASSERT_TRUE(flagged.ok());
  EXPECT_FALSE(flagged->has_value());
  EXPECT_EQ(os_revert(os(), RevertWhat::Saver), Messages{"Moxel is not your screen saver."});
  // A choice the user makes meanwhile is left alone by a later apply.
  EXPECT_EQ(slideshow_apply(os()), Messages{});
  EXPECT_EQ(saver_->current(), "xmatrix -root");
}

TEST_F(OsPicturesTest, WithNoScreenSaverBeforeUnflaggingLeavesTheScreenBlanking) {
  saver_ = std::make_shared<platform::RecordingScreenSaver>(dir_ / "saver-state.txt", nullptr, true);
  const auto show = add_slideshow("Night", {add_photo(640, 480)});
  flag_saver(show, true);
  EXPECT_EQ(slideshow_apply(os()), Messages{});
  EXPECT_TRUE(is_own_screen_saver(*saver_->current(), dir_));
  EXPECT_EQ(setting("screen_saver_before"), "");
  flag_saver(show, false);
  // The message is the same as with an earlier choice, though what comes back is no screen saver
  // at all.
  EXPECT_EQ(slideshow_apply(os()), Messages{"Your own screen saver is back."});
  EXPECT_EQ(saver_->current(), std::nullopt);

  // Without a known executable nothing is half installed.
  flag_saver(show, true);
  // os() always fills in an executable, so it is cleared on a context of the test's own. Apply has
  // to notice this before it chooses the saver, which stays unset.
  auto context = os();
  context.executable.reset();
  EXPECT_EQ(slideshow_apply(context), Messages{"Moxel's folder is not known."});
  EXPECT_EQ(saver_->current(), std::nullopt);
}

TEST_F(OsPicturesTest, OwnScreenSaverIsTheEntryInsideThisDataFolder) {
  EXPECT_TRUE(is_own_screen_saver(saver_entry_path(dir_).string(), dir_));
  // Case counts: the entry is Moxel.desktop with a capital M.
  EXPECT_FALSE(is_own_screen_saver((dir_ / "slideshow" / "saver" / "moxel.desktop").string(), dir_));
  EXPECT_FALSE(is_own_screen_saver((dir_ / "slideshow-old" / "saver" / "Moxel.desktop").string(), dir_));
  EXPECT_FALSE(is_own_screen_saver("/usr/share/applications/Moxel.desktop", dir_));
  EXPECT_FALSE(is_own_screen_saver("xmatrix -root", dir_));
}

}  // namespace
}  // namespace moxel::app::desktop
