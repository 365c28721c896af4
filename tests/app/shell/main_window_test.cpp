// The real window on a virtual display. Needs xvfb-run and xwininfo; skipped without them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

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

TEST(MainWindowTest, OpensTitledMoxelAtItsSizeAndALaterStartEndsAtOnce) {
  if (!have("xvfb-run") || !have("xwininfo")) MOXEL_SKIP_OUTSIDE_CI() << "xvfb-run and xwininfo are needed";
  const moxel::test_support::TempFolder temp{"window"};
  const fs::path& root = temp.path();
  fs::create_directories(root / "runtime");
  fs::permissions(root / "runtime", fs::perms::owner_all);
  const std::string program = std::string(MOXEL_BINARY_DIR) + "/src/app/moxel";
  const std::string data = (root / "data").string();
  // Polls for the window for at most 20 s; the second start must hand over and end.
  const std::string script =
      "export XDG_RUNTIME_DIR='" + (root / "runtime").string() + "'; '" + program + "' --data-dir '" + data +
      "' 2>/dev/null & first=$!; i=0; while [ $i -lt 400 ]; do "
      "line=$(xwininfo -root -tree | grep '\"Moxel\"' | grep 1200x800); [ -n \"$line\" ] && break; "
      "sleep 0.05; i=$((i+1)); done; echo \"window: $line\"; '" +
      program + "' --data-dir '" + data + "'; echo \"second: $?\"; kill $first; wait $first; echo \"first: $?\"";
  const std::string out = run_and_read(moxel::testing::on_virtual_screen() + "sh -c '" + [&] {
    std::string quoted;
    for (char c : script) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted;
  }() + "' 2>&1");
  fs::remove_all(root);
  EXPECT_NE(out.find("window: "), std::string::npos) << out;
  EXPECT_NE(out.find("\"Moxel\""), std::string::npos) << out;
  EXPECT_NE(out.find("second: 0"), std::string::npos) << out;
  EXPECT_NE(out.find("first: 0"), std::string::npos) << out;
}

}  // namespace
