/*
 * Checks the lines that the logging helpers write to standard error, by capturing that stream
 * around each call. One helper reports a failed Status or Result, the other an exception that is
 * being handled.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "core/log.hpp"

namespace moxel::core {
namespace {

template <class Body>
std::string stderr_of(Body body) {
  ::testing::internal::CaptureStderr();
  // The body must return normally: an exception leaving it would skip the call that ends the
  // capture.
  body();
  return ::testing::internal::GetCapturedStderr();
}

TEST(LogIfFailed, OneLineForAFailureNoneForSuccess) {
  struct Case {
    const char* what;
    Status status;
    std::string expected;
  };
  // Database and io errors carry a prefix for their kind, while an invalid one shows its message
  // alone.
  const Case cases[] = {
      {"success", Status(), ""},
      {"database", CoreError::db("disk I/O error"), "storing the tags of a photo failed: database: disk I/O error\n"},
      {"invalid", CoreError::invalid("Pick a folder."), "storing the tags of a photo failed: Pick a folder.\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(stderr_of([&] { log_if_failed(c.status, "storing the tags of a photo"); }), c.expected) << c.what;

  // A value-carrying result logs the same way and only when it failed.
  EXPECT_EQ(stderr_of([] { log_if_failed(Result<int>(4), "counting"); }), "");
  EXPECT_EQ(stderr_of([] { log_if_failed(Result<int>(CoreError::io("gone")), "counting"); }),
            "counting failed: io: gone\n");
}

TEST(LogCaughtException, NamesTheWorkAndWhatWasCaught) {
  auto logged = [](auto thrower) {
    return stderr_of([&] {
      try {
        thrower();
      } catch (...) {
        // The helper is not given the exception, so it has to be called inside the handler, while
        // that exception is still the current one.
        log_caught_exception("reading the frames of a video");
      }
    });
  };
  EXPECT_EQ(logged([] { throw std::runtime_error("codec gone"); }),
            "reading the frames of a video failed: codec gone\n");
  EXPECT_EQ(logged([] { throw 3; }),
            "reading the frames of a video failed: an exception that is not a std::exception\n");
}

}  // namespace
}  // namespace moxel::core
