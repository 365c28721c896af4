// Tests against a real Secret Service: the test binary runs itself again, for the cases a filter
// names, on a D-Bus session of its own (dbus-run-session) with an unlocked gnome-keyring-daemon
// there and a home folder of its own, so no user's keyring is touched. In that second run
// `in_keyring_session()` holds and the cases do their work; the first run checks that they passed.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/child_programs.hpp"
#include "support/temp_folder.hpp"

namespace moxel::test_support {

inline bool in_keyring_session() { return std::getenv("MOXEL_KEYRING_RUN") != nullptr; }

inline bool keyring_session_possible() {
  return platform::find_program("dbus-run-session") && platform::find_program("gnome-keyring-daemon");
}

// Runs the cases `filter` names again inside their own session; they are to pass, `cases` of them.
inline ::testing::AssertionResult passes_in_keyring_session(const std::string& filter, int cases) {
  using namespace std::chrono_literals;
  // Made private to its owner, as the runtime folder it also serves as must be.
  const TempFolder home_folder("keyring");
  const std::filesystem::path& home = home_folder.path();
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  platform::ProgramRun run;
  // The daemon reads its unlock password from standard input and keeps running.
  const char* unlock_then_run =
      "printf 'moxel' | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec \"$0\" "
      "--gtest_filter=\"$1\"";
  run.arguments = {"dbus-run-session", "--", "sh", "-c", unlock_then_run, self, filter};
  run.environment = {{"MOXEL_KEYRING_RUN", "1"},
                     {"HOME", home.string()},
                     {"XDG_DATA_HOME", (home / "data").string()},
                     {"XDG_RUNTIME_DIR", home.string()}};
  run.time_limit = 60s;
  // The keyring daemon outlives the session and may still be removing its own files when the
  // folder goes (which the folder allows for).
  auto outcome = platform::run_program(run);
  if (!outcome.ok()) return ::testing::AssertionFailure() << "dbus-run-session did not start";
  const std::string passed = "[  PASSED  ] " + std::to_string(cases) + (cases == 1 ? " test" : " tests");
  if (outcome->exit_code != 0 || outcome->output.find(passed) == std::string::npos)
    return ::testing::AssertionFailure() << outcome->output << outcome->errors;
  return ::testing::AssertionSuccess();
}

}  // namespace moxel::test_support
