// FIFOs put where the program expects a user's files. A reader that opens one without the
// non-blocking flag waits for a writer for ever; releasing opens and closes each FIFO's writing end,
// which lets such an open return (and its reads end), so that a test of a fault that hangs fails
// instead of holding its process for good.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <utility>
#include <vector>

namespace moxel::test_support {

class Fifos {
 public:
  Fifos() = default;
  Fifos(const Fifos&) = delete;
  Fifos& operator=(const Fifos&) = delete;
  ~Fifos() { release_readers(); }

  // A FIFO at `path`, in place of whatever was there.
  void make(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
    paths_.push_back(path);
  }

  // Lets every reader waiting in open() on one of them go on, to an empty read.
  void release_readers() const {
    for (const auto& path : paths_) {
      const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    }
  }

  // Runs `work` on a thread of its own and answers what it answers. Work that has not answered
  // within a minute is held by a FIFO: the test fails, and the FIFOs are released until it ends.
  template <class Work>
  auto answer_of(Work work) const {
    auto answer = std::async(std::launch::async, std::move(work));
    EXPECT_EQ(answer.wait_for(std::chrono::minutes(1)), std::future_status::ready) << "the work waits on a FIFO";
    while (answer.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) release_readers();
    return answer.get();
  }

 private:
  std::vector<std::filesystem::path> paths_;
};

}  // namespace moxel::test_support
