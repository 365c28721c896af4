/*
 * Checks the plain words a user reads when a file cannot be opened or decoded. A table pairs
 * errors made from errno values, from image decoder texts and from other CoreError factories with
 * the reason expected of read_failure_reason. A last check has could_not_read_sentence put a file
 * name in front of such a reason.
 */
#include "core/read_failures.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace moxel::core {
namespace {

TEST(ReadFailures, EachKindOfUnreadableFileHasOnePlainReason) {
  struct Case {
    CoreError error;
    const char* reason;
  };
  // An image error gets the same reason whatever the decoder's text says, while errno values are
  // told apart: EIO blames the drive, EXDEV falls back to the general words.
  const Case cases[] = {
      {core_error_from_errno(ENOENT), "the file is not there any more"},
      {core_error_from_errno(ENOTDIR), "the file is not there any more"},
      {CoreError::not_found("no row 7"), "the file is not there any more"},
      {core_error_from_errno(EACCES), "Moxel has no permission to read it"},
      {core_error_from_errno(EPERM), "Moxel has no permission to read it"},
      {core_error_from_errno(EIO), "the drive could not read it"},
      {CoreError::image("InvalidInput(100): Unspecified: iloc box is missing"),
       "it is damaged or is no picture Moxel can read"},
      {CoreError::image("Not a JPEG file: starts with 0x7f 0x7f"), "it is damaged or is no picture Moxel can read"},
      {CoreError::unsupported("RAW decoding"), "Moxel cannot read this kind of file"},
      {CoreError::io("the stream ended early"), "it could not be opened"},
      {core_error_from_errno(ENAMETOOLONG), "its name is too long"},
      {core_error_from_errno(ELOOP), "its path leads through too many links"},
      {core_error_from_errno(EISDIR), "it is a folder"},
      {core_error_from_errno(EMFILE), "too many files are open at once"},
      // A cause the user can do nothing particular about has plain words too, never the system's.
      {core_error_from_errno(EXDEV), "it could not be opened"},
      {core_error_from_errno(ENOMEM), "it could not be opened"},
  };
  // Several rows share a reason, so the error's own detail is printed to tell which row failed.
  for (const Case& c : cases) EXPECT_EQ(read_failure_reason(c.error), c.reason) << c.error.detail();
  // The sentence adds its own full stop, so the reasons in the table carry none.
  EXPECT_EQ(could_not_read_sentence("park.heic", CoreError::image("InvalidInput(100): iloc box")),
            "park.heic could not be read: it is damaged or is no picture Moxel can read.");
}

}  // namespace
}  // namespace moxel::core
