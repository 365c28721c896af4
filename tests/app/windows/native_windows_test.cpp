// The window commands on real GTK windows. The test starts itself again under xvfb-run on a
// 1280×800 screen, where the inner run opens a main window and drives the commands; skipped
// without xvfb-run and xwininfo.
#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/dispatch/command_catalogue.hpp"
#include "app/windows/window_commands.hpp"
#include "platform/main_window.hpp"
#include "support/needs.hpp"
#include "window_test_support.hpp"
#include "support/virtual_display.hpp"

namespace moxel::app {
namespace {

// Set in the environment of the inner run only; its presence is what tells the two runs apart.
constexpr char kNativeInner[] = "MOXEL_NATIVE_WINDOWS_INNER";

using window_tests::have;

// Gives all that the command wrote to its standard output, and an empty string when it cannot be
// started. The exit status is not passed on, so callers judge by the text.
std::string run_and_read(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  pclose(pipe);
  return out;
}

using window_tests::pump;

using window_tests::call;
using window_tests::window_command_bodies;

void drive_the_windows() {
  ASSERT_TRUE(platform::open_display());
  auto main = platform::open_main_window("about:blank", nullptr);
  // The second function holds `main` by reference. `main` is declared first and so destroyed last,
  // which keeps the reference valid for as long as `windows` lives.
  auto windows =
      platform::make_gtk_app_windows([] { return std::string("about:blank"); }, [&main] { return main->ops(); });
  auto bodies = window_command_bodies(windows, nullptr);
  // Window changes take effect as GTK handles its events, so each step is followed by a spell of
  // the event loop before anything is read.
  pump(800);

  EXPECT_EQ(call(bodies, "list_screens").json, R"([{"width":1280,"height":800,"primary":true,"current":true}])");

  platform::WindowOps& ops = *main->ops();
  const auto before = ops.inner_size();
  ASSERT_TRUE(before);
  EXPECT_EQ(call(bodies, "enter_full_screen", R"({"screen":0})").json, "null");
  pump(500);
  EXPECT_TRUE(*ops.is_full_screen());
  auto covered = ops.inner_size();
  EXPECT_EQ(covered->width, 1280u);
  EXPECT_EQ(covered->height, 800u);
  EXPECT_EQ(call(bodies, "leave_full_screen").json, "null");
  pump(500);
  EXPECT_FALSE(*ops.is_full_screen());
  EXPECT_EQ(ops.inner_size()->width, before->width);

  EXPECT_EQ(call(bodies, "open_viewer_window").json, "null");
  pump(800);
  // Opening the viewer again must reuse the window that is there; the count in the window tree
  // below has to be one.
  EXPECT_EQ(call(bodies, "open_viewer_window").json, "null");
  pump(300);
  EXPECT_EQ(windows->labels(), (std::vector<std::string>{"main", "viewer"}));
  const std::string tree = run_and_read("xwininfo -root -tree");
  std::size_t viewers = 0;
  for (std::size_t at = tree.find("\"Moxel viewer\""); at != std::string::npos;
       at = tree.find("\"Moxel viewer\"", at + 1))
    ++viewers;
  EXPECT_EQ(viewers, 1u) << tree;
  EXPECT_NE(tree.find("900x700"), std::string::npos) << tree;
  // The outer run looks for this line. A failed ASSERT returns before it, and a skipped inner test
  // never prints it.
  std::printf("native windows: done\n");
}

TEST(NativeWindowsTest, ScreensFullScreenAndTheViewerWindowOnAVirtualDisplay) {
  if (std::getenv(kNativeInner) != nullptr) {
    drive_the_windows();
    return;
  }
  if (!have("xvfb-run") || !have("xwininfo")) MOXEL_SKIP_OUTSIDE_CI() << "xvfb-run and xwininfo are needed";
  char self[4096] = {};
  // `readlink` writes no terminating zero, so the path is later built from `n` characters.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  // The filter limits the inner run to this test, and error output is joined in so that a failure
  // shows the whole story.
  const std::string command = std::string(kNativeInner) + "=1 " + moxel::testing::on_virtual_screen() + "'" +
                              std::string(self, n) + "' --gtest_filter=NativeWindowsTest.* 2>&1";
  const std::string out = run_and_read(command);
  EXPECT_NE(out.find("native windows: done"), std::string::npos) << out;
  // The printed line alone is not enough, since a failed EXPECT does not stop the run before it.
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

}  // namespace
}  // namespace moxel::app
