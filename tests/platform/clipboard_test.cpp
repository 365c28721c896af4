// The clipboard's forms, and GTK's clipboard read back by another program (xclip) on a virtual
// display. Without a display the test runs itself again under xvfb-run; skipped without those.
#include "platform/clipboard.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "platform/child_programs.hpp"
#include "support/needs.hpp"
#include "support/virtual_display.hpp"

namespace moxel::platform {
namespace {

using namespace std::chrono_literals;

TEST(ClipboardForms, FilesAreOfferedAsACopyInBothFileManagerForms) {
  const std::vector<std::filesystem::path> files{"/p/a b.jpg", "/p/é.png"};
  // The blank becomes %20 and é its two UTF-8 bytes, %C3%A9. Every address ends in CRLF, the last
  // one too.
  EXPECT_EQ(uri_list_text(files), "file:///p/a%20b.jpg\r\nfile:///p/%C3%A9.png\r\n");
  // This form begins with the operation and has newlines only between its lines, so none at the
  // end.
  EXPECT_EQ(gnome_copied_files_text(files), "copy\nfile:///p/a%20b.jpg\nfile:///p/%C3%A9.png");

  // Two pixels by one at three bytes each need exactly these six bytes.
  ClipboardContent content{files, ClipboardPicture{2, 1, {255, 0, 0, 0, 0, 255}}, std::nullopt};
  auto targets = clipboard_targets(content);
  ASSERT_TRUE(targets.ok());
  ASSERT_EQ(targets->size(), 3u);
  EXPECT_EQ((*targets)[0].name, "x-special/gnome-copied-files");
  EXPECT_EQ((*targets)[1].name, "text/uri-list");
  EXPECT_EQ((*targets)[2].name, "image/png");
  // A PNG file starts with the byte 0x89, so the letters begin at offset 1.
  EXPECT_EQ((*targets)[2].bytes.substr(1, 3), "PNG");

  content.picture->rgb.pop_back();  // a picture whose bytes do not match its size is refused
  EXPECT_FALSE(clipboard_targets(content).ok());
}

TEST(ClipboardForms, WithoutADisplayThereIsNoWindowToCopyFrom) {
  // Either variable may lead GTK to a real display, where the put could succeed, so the test needs
  // both unset.
  if (std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY")) GTEST_SKIP() << "a display is there";
  const auto put = make_gtk_clipboard()->put(ClipboardContent{{}, std::nullopt, std::string("x")});
  ASSERT_FALSE(put.ok());
  EXPECT_EQ(put.error().detail(), kNoWindowToCopyFrom);
}

TEST(ClipboardForms, TheStandInRecordsEveryTarget) {
  auto log = std::make_shared<StandinLog>();
  RecordingClipboard clipboard(log);
  ASSERT_TRUE(clipboard.put(ClipboardContent{{}, std::nullopt, std::string("/p/a.jpg\n/p/b.jpg")}).ok());
  const auto calls = log->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].facility, "clipboard");
  ASSERT_EQ(calls[0].arguments.size(), 6u);
  // A target's name is recorded first and its content right after it.
  EXPECT_EQ(calls[0].arguments[0], "UTF8_STRING");
  EXPECT_EQ(calls[0].arguments[1], "/p/a.jpg\n/p/b.jpg");
}

// What another program pastes from the clipboard under `target`, while this thread serves it.
std::string read_back(const std::string& target) {
  // GTK answers paste requests from the main loop of the process that owns the clipboard. xclip
  // therefore has to be waited for on a second thread while this one runs the loop; waiting here
  // would leave xclip unanswered until its time limit.
  std::atomic<bool> done{false};
  std::string got;
  std::thread reader([&] {
    ProgramRun run;
    run.arguments = {"xclip", "-selection", "clipboard", "-o", "-t", target};
    run.time_limit = 5s;
    auto outcome = run_program(run);
    // A run that fails leaves the text empty, so an empty result alone does not tell a missing
    // form from a failed read.
    if (outcome.ok()) got = outcome->output;
    // Set on failure as well, or the loop below would not end. The text is read only after the
    // join, so it needs no lock.
    done = true;
  });
  while (!done) g_main_context_iteration(nullptr, FALSE), std::this_thread::sleep_for(1ms);
  reader.join();
  return got;
}

TEST(ClipboardOnDisplay, AnotherProgramPastesWhatWasPut) {
  if (!find_program("xclip")) MOXEL_SKIP_OUTSIDE_CI() << "xclip is needed";
  // The inner run finds DISPLAY set by xvfb-run and goes on past this block, so the test starts
  // itself only once.
  if (!std::getenv("DISPLAY")) {
    if (!find_program("xvfb-run")) MOXEL_SKIP_OUTSIDE_CI() << "xvfb-run is needed";
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    ProgramRun run;
    run.arguments = {
        "xvfb-run", "-a", "-s", moxel::testing::kVirtualScreenArguments, self, "--gtest_filter=ClipboardOnDisplay.*"};
    run.time_limit = 60s;
    auto outcome = run_program(run);
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(outcome->exit_code, 0) << outcome->output << outcome->errors;
    // A skipped test also exits with 0, so the exit code alone would not show that the inner test
    // really ran.
    EXPECT_NE(outcome->output.find("[  PASSED  ] 1 test"), std::string::npos) << outcome->output;
    return;
  }
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  const auto clipboard = make_gtk_clipboard();
  const std::vector<std::filesystem::path> files{"/p/a.jpg", "/p/b c.jpg"};
  ASSERT_TRUE(clipboard->put(ClipboardContent{files, ClipboardPicture{1, 1, {1, 2, 3}}, std::nullopt}).ok());
  EXPECT_EQ(read_back("text/uri-list"), "file:///p/a.jpg\r\nfile:///p/b%20c.jpg\r\n");
  EXPECT_EQ(read_back("x-special/gnome-copied-files"), "copy\nfile:///p/a.jpg\nfile:///p/b%20c.jpg");
  const std::string png = read_back("image/png");
  ASSERT_GT(png.size(), 8u);
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  // TARGETS is the X11 request for the list of forms on offer.
  const std::string targets = read_back("TARGETS");
  EXPECT_NE(targets.find("image/png"), std::string::npos) << targets;

  // A later copy replaces every form of the earlier one.
  ASSERT_TRUE(clipboard->put(ClipboardContent{{}, std::nullopt, std::string("/p/a.jpg\n/p/b c.jpg")}).ok());
  EXPECT_EQ(read_back("UTF8_STRING"), "/p/a.jpg\n/p/b c.jpg");
  // The read before this one returned text, which shows that pasting still works and the empty
  // answer means the form is gone.
  EXPECT_EQ(read_back("text/uri-list"), "");
}

}  // namespace
}  // namespace moxel::platform
