// Test files that take outside tools (ffmpeg, exiftool, heif-enc) to make are made once per build
// and shared by every test process of that build: ctest runs each test case in a process of its
// own, so files made in a per-test or per-suite set-up would be made again for every case.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace moxel::test_support {

// Runs a program with its arguments (no shell), output discarded; true when it exits with 0.
inline bool run_tool(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  if (::waitpid(pid, &status, 0) < 0) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The folder of the named set of files, filled by `make` the first time a test process of this
// build asks for it. Processes asking at the same time wait on a lock for the one making it; a
// make that records a test failure leaves the set unfinished, so the next process makes it afresh.
// The sets live in MOXEL_FIXTURE_FILES, which relinking the test binary empties, so a changed
// maker never meets files of an older one. The files are shared: a test that changes one works
// on its own copy.
inline std::filesystem::path made_once(std::string_view set,
                                       const std::function<void(const std::filesystem::path&)>& make) {
  namespace fs = std::filesystem;
  const fs::path root = MOXEL_FIXTURE_FILES;
  fs::path folder = root / set;
  const fs::path done = root / (std::string(set) + ".done");
  std::error_code error;
  fs::create_directories(root, error);
  const int lock = ::open((root / (std::string(set) + ".lock")).c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
  if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
    ADD_FAILURE() << "cannot lock the test files in " << root;
    if (lock >= 0) ::close(lock);
    return folder;
  }
  if (!fs::exists(done, error)) {
    fs::remove_all(folder, error);
    fs::create_directories(folder, error);
    make(folder);
    if (!::testing::Test::HasFailure()) std::ofstream{done};
  }
  ::close(lock);  // closing the last descriptor releases the lock
  return folder;
}

}  // namespace moxel::test_support
