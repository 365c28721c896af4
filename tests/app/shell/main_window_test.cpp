// The real window on a virtual display. Needs xvfb-run and xwininfo; skipped without them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/files.hpp"
#include "support/needs.hpp"
#include "support/virtual_display.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;

bool have(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

std::string run_and_read(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  pclose(pipe);
  return out;
}

// A data folder and a runtime folder of the test's own, and the shell line that starts the program
// in its window on them.
class WindowRun {
 public:
  WindowRun() {
    fs::create_directories(root() / "runtime");
    fs::permissions(root() / "runtime", fs::perms::owner_all);
  }
  const fs::path& root() const { return temp_.path(); }
  // `sh` words that start the window program; `then` follows them (a redirection, `&`).
  std::string start(const std::string& then) const {
    return "export XDG_RUNTIME_DIR='" + (root() / "runtime").string() + "'; " + program() + then;
  }
  std::string program() const {
    return "'" + std::string(MOXEL_BINARY_DIR) + "/src/app/moxel' --data-dir '" + (root() / "data").string() + "'";
  }
  // Runs the script on a virtual screen of its own and answers what it printed.
  static std::string on_screen(const std::string& script) {
    std::string quoted;
    for (char c : script) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return run_and_read(moxel::testing::on_virtual_screen() + "sh -c '" + quoted + "' 2>&1");
  }

 private:
  const moxel::test_support::TempFolder temp_{"window"};
};

TEST(MainWindowTest, OpensTitledMoxelAtItsSizeAndALaterStartEndsAtOnce) {
  if (!have("xvfb-run") || !have("xwininfo")) MOXEL_SKIP_OUTSIDE_CI() << "xvfb-run and xwininfo are needed";
  const WindowRun run;
  // Polls for the window for at most 20 s; the second start must hand over and end.
  const std::string out = WindowRun::on_screen(
      run.start(" 2>/dev/null & first=$!; ") +
      "i=0; while [ $i -lt 400 ]; do "
      "line=$(xwininfo -root -tree | grep '\"Moxel\"' | grep 1200x800); [ -n \"$line\" ] && break; "
      "sleep 0.05; i=$((i+1)); done; echo \"window: $line\"; " +
      run.program() + "; echo \"second: $?\"; kill $first; wait $first; echo \"first: $?\"");
  EXPECT_NE(out.find("window: "), std::string::npos) << out;
  EXPECT_NE(out.find("\"Moxel\""), std::string::npos) << out;
  EXPECT_NE(out.find("second: 0"), std::string::npos) << out;
  EXPECT_NE(out.find("first: 0"), std::string::npos) << out;
}

// A page whose web process dies (a graphics driver's crash takes it down) is loaded again in a
// new one, so the window does not stay frozen on its last picture.
TEST(MainWindowTest, APageWhoseWebProcessDiesIsLoadedAgain) {
  if (!have("xvfb-run") || !have("xwininfo") || !have("pgrep"))
    MOXEL_SKIP_OUTSIDE_CI() << "xvfb-run, xwininfo and pgrep are needed";
  const WindowRun run;
  const fs::path errors = run.root() / "errors";
  // Waits at most 60 s for each step. The web process is one of the window program's children; it
  // has started once its own X window is there, and only then is it killed.
  const std::string out = WindowRun::on_screen(
      run.start(" 2>'" + errors.string() + "' & run=$!; ") +
      "web_of() { pgrep -P $run -f WebKitWebProcess | grep -vx \"$1\" | head -1; }; "
      "started() { xwininfo -root -tree | grep -q '\"WebKitWebProcess\"' && [ -n \"$(web_of \"$1\")\" ]; }; "
      "i=0; while [ $i -lt 1200 ] && ! started none; do sleep 0.05; i=$((i+1)); done; first=$(web_of none); "
      "echo \"first: $first\"; kill -9 $first; "
      "i=0; while [ $i -lt 1200 ] && ! started $first; do sleep 0.05; i=$((i+1)); done; "
      "echo \"again: $(web_of $first)\"; kill $run; wait $run; echo \"ended: $?\"");
  const std::string said = moxel::test_support::read_whole_file(errors);
  EXPECT_EQ(out.find("first: \n"), std::string::npos) << out;
  EXPECT_EQ(out.find("again: \n"), std::string::npos) << out << said;
  EXPECT_NE(said.find("[window] the page's process ended unexpectedly; loading the page again"), std::string::npos)
      << said;
  EXPECT_NE(out.find("ended: 0"), std::string::npos) << out;
}

}  // namespace
