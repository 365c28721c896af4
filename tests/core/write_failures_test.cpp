/*
 * Checks the plain wording a user gets when a file cannot be written. A reason is asked for from a
 * bare errno value, from a CoreError made out of one, and from a CoreError that holds text alone.
 * The last test provokes real failures through open_fresh_file and write_all, so it relies on
 * Linux paths such as /sys and /dev/full.
 */
#include "core/write_failures.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "core/file_writes.hpp"
#include "support/temp_folder.hpp"

namespace moxel::core {
namespace {

using test_support::TempFolder;

TEST(WriteFailures, EachCauseHasOnePlainReason) {
  struct Case {
    int error_number;
    const char* reason;
  };
  const Case cases[] = {
      {ENOSPC, "the disk is full"},
      {EDQUOT, "the disk is full"},
      {EROFS, "the folder is read-only"},
      {EACCES, "Moxel has no permission to write in the folder"},
      {EPERM, "Moxel has no permission to write in the folder"},
      {ENOENT, "the folder is not there any more"},
      {ENOTDIR, "there is a file where the folder should be"},
      {ENAMETOOLONG, "the name is too long"},
      {EIO, "the drive could not write it"},
      // A cause the user can do nothing particular about has plain words too, never the system's.
      {EXDEV, "it could not be written"},
      {EMLINK, "it could not be written"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(write_failure_reason(c.error_number), c.reason) << c.error_number;
    // The same reason once the failure has become an error value.
    EXPECT_EQ(write_failure_reason(core_error_from_errno(c.error_number)), c.reason) << c.error_number;
  }
}

// The number is read back out of the detail text, and counts only where "(os error N)" ends the
// text and N is digits alone. The first row yields 28, which is ENOSPC on Linux, so its text gives
// way to the plain reason. Where no number is found, the detail itself is the reason.
TEST(WriteFailures, ErrorsWithoutASystemNumberKeepTheirDetail) {
  struct Case {
    CoreError error;
    std::optional<int> number;
    std::string reason;
  };
  const Case cases[] = {
      {CoreError::io("No space left on device (os error 28)"), ENOSPC, "the disk is full"},
      {CoreError::invalid("the zip file could not be started"), std::nullopt, "the zip file could not be started"},
      {CoreError::io("odd (os error )"), std::nullopt, "odd (os error )"},
      {CoreError::io("odd (os error 3x)"), std::nullopt, "odd (os error 3x)"},
      {CoreError::io("(os error 30) then more"), std::nullopt, "(os error 30) then more"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(os_error_number(c.error), c.number) << c.error.detail();
    EXPECT_EQ(write_failure_reason(c.error), c.reason) << c.error.detail();
  }
  EXPECT_EQ(could_not_save_sentence("/p/x.png", write_failure_reason(EROFS)),
            "Could not save /p/x.png: the folder is read-only.");
}

// The reasons of failures the system really gives for the places a user may choose.
TEST(WriteFailures, RealFailuresGiveTheirCause) {
  TempFolder dir("write-failures");
  std::ofstream(dir / "a-file") << "x";
  // Made and removed again, so that the path is missing while its parent exists, which gives
  // ENOENT.
  std::filesystem::create_directory(dir / "gone");
  std::filesystem::remove(dir / "gone");
  const auto reason_in = [](const std::filesystem::path& folder) {
    FreshFile made = open_fresh_file(
        folder, [](int) { return std::string("new.png"); }, 1);
    // EXPECT, because gtest's ASSERT macros return void and this lambda returns a value.
    EXPECT_FALSE(made.ok()) << folder;
    return write_failure_reason(made.error);
  };
  EXPECT_EQ(reason_in(dir / "a-file"), "there is a file where the folder should be");
  EXPECT_EQ(reason_in(dir / "gone"), "the folder is not there any more");
  // sysfs lets nobody make a file, not even the superuser.
  EXPECT_EQ(reason_in("/sys/kernel"), "Moxel has no permission to write in the folder");
  // /dev/full opens like a normal file and fails each write with ENOSPC, so no disk has to be
  // filled.
  FileHandle full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  ASSERT_GE(full.fd(), 0);
  EXPECT_EQ(write_failure_reason(write_all(full.fd(), "bytes")), "the disk is full");
}

}  // namespace
}  // namespace moxel::core
