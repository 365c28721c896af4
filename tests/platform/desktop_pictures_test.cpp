// The GSettings form against the keyfile backend in a folder of the test's own, and the stand-in
// that keeps its pictures in a file.
#include "platform/desktop_pictures.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "core/files.hpp"
#include "platform/child_programs.hpp"
#include "platform/event_loop.hpp"
#include "platform/main_context.hpp"
#include "support/needs.hpp"
#include "support/environment.hpp"
#include "support/temp_folder.hpp"

namespace moxel::platform {
namespace {

namespace fs = std::filesystem;

// GLib reads these once per process, so they are set before any test runs, in a folder that lives
// as long as the process.
const test_support::TempFolder kConfigFolder{"gsettings"};
const fs::path kConfigHome = [] {
  test_support::set_environment("GSETTINGS_BACKEND", "keyfile");
  test_support::set_environment("XDG_CONFIG_HOME", kConfigFolder.path().c_str());
  return kConfigFolder.path();
}();

fs::path picture(const fs::path& dir, const std::string& name) {
  fs::create_directories(dir);
  std::ofstream(dir / name) << "jpeg";
  return dir / name;
}

// Starts `loop` on a thread of its own and returns once the loop runs there.
std::thread run_started(EventLoop& loop) {
  std::promise<void> running;
  auto started = running.get_future();
  loop.post([&running] { running.set_value(); });
  std::thread runner([&loop] { loop.run(); });
  started.wait();
  return runner;
}

TEST(DesktopPictureStyles, OneTableBothWays) {
  struct Case {
    const char* style;
    const char* tile;
    const char* option;
  };
  for (auto [style, tile, option] :
       {Case{"10", "0", "zoom"}, Case{"6", "0", "scaled"}, Case{"2", "0", "stretched"}, Case{"0", "1", "wallpaper"},
        Case{"0", "0", "centered"}, Case{"22", "0", "spanned"}}) {
    EXPECT_EQ(picture_option_for(style, tile), option);
    auto back = style_of_picture_option(option);
    EXPECT_EQ(back.style, style);
    EXPECT_EQ(back.tile, tile);
  }
  EXPECT_EQ(picture_option_for("7", "0"), "zoom");
  EXPECT_EQ(style_of_picture_option("none").style, "10");
}

TEST(GSettingsDesktopPictures, KeysHoldThePictureAndItsStyle) {
  auto pictures = make_gsettings_desktop_pictures();
  if (!pictures) MOXEL_SKIP_OUTSIDE_CI() << "the GNOME desktop schemas are not installed";
  EXPECT_TRUE(pictures->supported());
  const fs::path dir = kConfigHome / "pictures";
  const auto own = picture(dir, "my picture.jpg");
  ASSERT_TRUE(pictures->set_desktop(own.string(), "6").ok());
  EXPECT_EQ(pictures->read_desktop(), (DesktopPicture{own.string(), "6", "0"}));
  ASSERT_TRUE(pictures->set_desktop(own.string(), "10").ok());
  EXPECT_EQ(pictures->read_desktop().style, "10");

  // Another program of the desktop sees the same keys.
  auto key = [](const char* name) {
    auto got = run_program(ProgramRun{.arguments = {"gsettings", "get", "org.gnome.desktop.background", name}});
    return got.ok() ? got->output : std::string("gsettings failed");
  };
  const std::string uri = "'file://" + (dir / "my%20picture.jpg").string() + "'\n";
  EXPECT_EQ(key("picture-uri"), uri);
  EXPECT_EQ(key("picture-uri-dark"), uri);
  EXPECT_EQ(key("picture-options"), "'zoom'\n");
  auto keyfile = core::read_file_bytes(kConfigHome / "glib-2.0" / "settings" / "keyfile");
  ASSERT_TRUE(keyfile.ok());
  EXPECT_NE(keyfile->find("picture-options='zoom'"), std::string::npos) << *keyfile;

  const auto lock = picture(dir, "lock.png");
  ASSERT_TRUE(pictures->set_lock_screen(lock.string()).ok());
  EXPECT_EQ(pictures->read_lock_screen(), lock.string());

  // A missing file is refused before the desktop would show grey.
  auto refused = pictures->set_desktop((dir / "gone.jpg").string(), "10");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().detail(), "the file is not there any more");
  EXPECT_EQ(pictures->read_desktop().path, own.string());
}

// Work handed to the default main context runs on the thread that runs its loop, with its answer.
TEST(MainContextCall, WorkRunsOnTheLoopsThreadWithItsAnswer) {
  EventLoop loop;
  std::thread runner = run_started(loop);
  const auto ran_on = call_on_main_context([] { return std::this_thread::get_id(); }, std::chrono::seconds(30));
  ASSERT_TRUE(ran_on.has_value());
  EXPECT_EQ(*ran_on, runner.get_id());
  loop.post([&] { loop.quit(); });
  runner.join();
  // With no loop running, the caller runs it itself.
  EXPECT_EQ(call_on_main_context([] { return std::this_thread::get_id(); }, std::chrono::seconds(30)),
            std::this_thread::get_id());
}

// The settings backend takes in what other programs change on the loop's thread (the keyfile
// backend rereads its file there): Moxel's reads and writes go to that thread too, so another
// program rewriting the settings while Moxel writes leaves each write kept and the backend whole.
TEST(GSettingsDesktopPictures, WritesAreKeptWhileAnotherProgramRewritesTheSettings) {
  auto pictures = make_gsettings_desktop_pictures();
  if (!pictures) MOXEL_SKIP_OUTSIDE_CI() << "the GNOME desktop schemas are not installed";
  EventLoop loop;
  std::thread runner = run_started(loop);
  const fs::path dir = kConfigHome / "rewritten";
  const fs::path pictures_of[] = {picture(dir, "a.jpg"), picture(dir, "b.jpg")};
  const fs::path keyfile = kConfigHome / "glib-2.0" / "settings" / "keyfile";
  fs::create_directories(keyfile.parent_path());
  std::atomic<bool> writing{true};
  std::thread other([&] {
    for (int i = 0; writing; ++i) {
      // As another program writes it: a whole new file put in the old one's place.
      const fs::path next = keyfile.string() + ".other";
      std::ofstream(next) << "[org/gnome/desktop/screensaver]\npicture-uri='file:///other-" << i << ".jpg'\n";
      std::error_code ignored;
      fs::rename(next, keyfile, ignored);
    }
  });
  for (int i = 0; i < 200; ++i) {
    const std::string path = pictures_of[i % 2].string();
    auto desktop = pictures->set_desktop(path, "10");
    auto lock = pictures->set_lock_screen(path);
    if (!desktop.ok() || !lock.ok()) {
      ADD_FAILURE() << "write " << i << ": " << (desktop.ok() ? lock.error().detail() : desktop.error().detail());
      break;
    }
  }
  writing = false;
  other.join();
  loop.post([&] { loop.quit(); });
  runner.join();
}

TEST(RecordingDesktopPictures, KeepsItsStateInAFileAndRecordsCalls) {
  const fs::path dir = kConfigHome / "standin";
  auto log = std::make_shared<StandinLog>();
  const auto own = picture(dir, "a.jpg");
  {
    RecordingDesktopPictures pictures(desktop_standin_state_path(dir), log, false);
    EXPECT_FALSE(pictures.supported());
    EXPECT_EQ(pictures.read_desktop(), DesktopPicture{});
    EXPECT_EQ(pictures.read_lock_screen(), std::nullopt);
    ASSERT_TRUE(pictures.set_desktop(own.string(), "6").ok());
    ASSERT_TRUE(pictures.set_lock_screen(own.string()).ok());
    EXPECT_FALSE(pictures.set_lock_screen((dir / "gone.jpg").string()).ok());
  }
  RecordingDesktopPictures again(desktop_standin_state_path(dir), log, true);
  EXPECT_EQ(again.read_desktop(), (DesktopPicture{own.string(), "6", "0"}));
  EXPECT_EQ(again.read_lock_screen(), own.string());
  EXPECT_EQ(log->calls(), (std::vector<RecordedCall>{{"desktop", "set_desktop", {own.string(), "6"}},
                                                     {"desktop", "set_lock", {own.string()}},
                                                     {"desktop", "set_lock", {(dir / "gone.jpg").string()}}}));
}

}  // namespace
}  // namespace moxel::platform
