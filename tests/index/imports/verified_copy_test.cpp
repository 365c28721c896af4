/*
 * Runs copy_photo_verified on real files and checks the result, the bytes on disk and the names
 * chosen. A copy is written to a .moxel-copy- temporary in the target folder, reported as phase 0;
 * when verified it is read back, reported as phase 1, and then it takes its final name. The tests
 * use the progress callback to record how far a phase got, to change a byte between the phases, or
 * to stop the copy by returning false. Outcomes come back as alternatives of CopyResult, and many
 * tests also check that no temporary stays behind.
 */
#include "index/imports/verified_copy.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "../library_fixture.hpp"
#include "core/sha256.hpp"
#include "support/bind_mount.hpp"
#include "support/fifos.hpp"
#include "support/files.hpp"
#include "support/needs.hpp"

namespace moxel::index {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// Makes the parent folders first, since std::ofstream creates a file but no folder and would fail
// without a word.
void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}
std::size_t temporaries_in(const fs::path& folder) {
  std::size_t n = 0;
  // A copy may fail before its target folder exists, and directory_iterator throws on a missing
  // folder.
  if (!fs::exists(folder)) return 0;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename().string().starts_with(".moxel-copy-")) ++n;
  return n;
}

// Gives the first temporary met, which is enough while one copy runs at a time. With none there
// the path is empty, and opening it in change_byte fails the test.
fs::path temporary_in(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename().string().starts_with(".moxel-copy-")) return entry.path();
  return {};
}

// Changes one byte in place, keeping the size.
void change_byte(const fs::path& path, std::uint64_t at) {
  // Opened without O_CREAT or O_TRUNC, so a missing file is an error and the other bytes and the
  // size stay as they were. A size check alone could not find the change.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << path;
  // Must differ from the 'x' that fills the test file, or the write would change nothing.
  const char other = '#';
  EXPECT_EQ(::pwrite(fd, &other, 1, static_cast<off_t>(at)), 1);
  ::close(fd);
}

// The read-back compares bytes: a copy that is not the source's bytes once written, whichever side
// changed, is refused and removed, whether or not the source's hash is wanted.
TEST(VerifiedCopy, ACopyWhoseBytesDifferIsCaught) {
  struct Case {
    const char* name;
    bool change_copy;  // else the source
    std::uint64_t at;
    SourceHash hash;
  } cases[] = {
      {"a byte of the copy in its first block", true, 5, SourceHash::Wanted},
      {"a byte of the copy in its last block", true, 2 * kCopyBufferSize + 3, SourceHash::Wanted},
      {"a byte of the source after it was copied", false, kCopyBufferSize, SourceHash::Wanted},
      {"a byte of the copy, no hash wanted", true, 2 * kCopyBufferSize + 3, SourceHash::Unwanted},
      {"a byte of the source, no hash wanted", false, kCopyBufferSize, SourceHash::Unwanted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path source = dir.path() / "card" / "IMG_1.JPG";
    // Two full buffers and 9 bytes more: offset 5 lies in the first block, kCopyBufferSize is the
    // first byte of the second, and 2 * kCopyBufferSize + 3 falls in the short last one.
    const std::string bytes(2 * kCopyBufferSize + 9, 'x');
    write_file(source, bytes);
    const fs::path target = dir.path() / "lib";
    bool changed = false;
    CopyResult result = copy_photo_verified(
        source, target, "IMG_1.JPG", true,
        [&](int phase, std::uint64_t n) {
          // Waits for the phase 0 report that covers the whole file: the bytes are written but not
          // yet read back. A source byte changed earlier might itself be copied, and then both
          // sides would agree. The flag keeps the change to one time.
          if (phase == 0 && n == bytes.size() && !changed) {
            change_byte(c.change_copy ? temporary_in(target) : source, c.at);
            changed = true;
          }
          return true;
        },
        c.hash);
    // Tells a hook that did not run apart from a read-back that missed the change.
    EXPECT_TRUE(changed);
    EXPECT_TRUE(std::holds_alternative<CopyMismatch>(result)) << result.index();
    EXPECT_FALSE(fs::exists(target / "IMG_1.JPG"));
    EXPECT_EQ(temporaries_in(target), 0u);
  }
}

// Unverified (the master copy), the hash comes from the bytes as they pass.
TEST(VerifiedCopy, AnUnverifiedCopyHasTheSourceHash) {
  TempDir dir;
  const fs::path source = dir.path() / "card" / "IMG_1.JPG";
  // Five bytes past one buffer, so the hash has to carry on from one block into the next.
  const std::string bytes(kCopyBufferSize + 5, 'z');
  write_file(source, bytes);
  // The last argument is left out, and a hash is still expected: wanting one is the default.
  CopyResult result = copy_photo_verified(source, dir.path() / "lib", "IMG_1.JPG", false, nullptr);
  ASSERT_TRUE(std::holds_alternative<CopyCopied>(result)) << result.index();
  EXPECT_EQ(std::get<CopyCopied>(result).hash, core::sha256_hex_of_bytes(bytes));
  EXPECT_EQ(test_support::read_whole_file(std::get<CopyCopied>(result).path), bytes);
}

// A caller that keeps no hash gets the same copy, read back whole, with no hash made of it.
TEST(VerifiedCopy, ACopyWithoutItsHashIsStillWholeAndReadBack) {
  for (const bool verify : {true, false}) {
    SCOPED_TRACE(verify ? "verified" : "unverified");
    TempDir dir;
    const fs::path source = dir.path() / "card" / "IMG_1.JPG";
    const std::string bytes(2 * kCopyBufferSize + 11, 'q');
    write_file(source, bytes);
    // Stays 0 unless a phase 1 report comes, which is how the unverified run shows that it skipped
    // the read-back.
    std::uint64_t last_phase1 = 0;
    CopyResult result = copy_photo_verified(
        source, dir.path() / "lib", "IMG_1.JPG", verify,
        [&](int phase, std::uint64_t n) {
          if (phase == 1) last_phase1 = n;
          return true;
        },
        SourceHash::Unwanted);
    ASSERT_TRUE(std::holds_alternative<CopyCopied>(result)) << result.index();
    EXPECT_EQ(std::get<CopyCopied>(result).hash, "");
    EXPECT_EQ(std::get<CopyCopied>(result).bytes, bytes.size());
    EXPECT_EQ(last_phase1, verify ? bytes.size() : 0u);
    EXPECT_EQ(test_support::read_whole_file(std::get<CopyCopied>(result).path), bytes);
    EXPECT_EQ(temporaries_in(dir.path() / "lib"), 0u);
  }
}

// The number goes in before the last dot, so archive.tar.gz with 1 becomes archive.tar-1.gz. A dot
// at the start begins no extension, a name without a dot gets the number at its end, and 0 leaves
// the name as it is.
TEST(VerifiedCopy, NamesAndDatedFolders) {
  struct Case {
    const char* wanted;
    std::uint32_t n;
    const char* expected;
  } cases[] = {{"IMG_1.JPG", 0, "IMG_1.JPG"},
               {"IMG_1.JPG", 1, "IMG_1-1.JPG"},
               {"archive.tar.gz", 1, "archive.tar-1.gz"},
               {"README", 2, "README-2"},
               {".hidden", 1, ".hidden-1"}};
  for (const auto& c : cases) EXPECT_EQ(numbered_target_name(c.wanted, c.n), c.expected) << c.wanted;

  const fs::path root = "/lib";
  EXPECT_EQ(dated_subfolder(root, std::nullopt), root / "Undated");
  EXPECT_EQ(dated_subfolder(root, 1683158400), root / "2023" / "2023-05-04");  // 2023-05-04 00:00 UTC
  // One second before the epoch belongs to the day before. Dividing -1 by 86400 with C++
  // truncation gives day 0, so the day has to be rounded down to reach 1969-12-31.
  EXPECT_EQ(dated_subfolder(root, -1), root / "1969" / "1969-12-31");
  EXPECT_EQ(dated_subfolder(root, 0), root / "1970" / "1970-01-01");
}

TEST(VerifiedCopy, CopiesWithHashTimeAndNoTemporaryLeft) {
  TempDir dir;
  const fs::path source = dir.path() / "card" / "IMG_1.JPG";
  const std::string bytes(3 * kCopyBufferSize + 17, 'x');
  write_file(source, bytes);
  // Access time, then modification time. A time well in the past shows whether the copy takes over
  // the source's time, as a newly written file would have the present one.
  struct timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);

  std::uint64_t last_phase0 = 0, last_phase1 = 0;
  // None of these folders exists yet; the copy has to make the whole chain.
  const fs::path target = dir.path() / "lib" / "2020" / "2020-09-13";
  CopyResult result = copy_photo_verified(source, target, "IMG_1.JPG", true, [&](int phase, std::uint64_t n) {
    (phase == 0 ? last_phase0 : last_phase1) = n;
    return true;
  });
  ASSERT_TRUE(std::holds_alternative<CopyCopied>(result));
  const auto& copied = std::get<CopyCopied>(result);
  EXPECT_EQ(copied.path, target / "IMG_1.JPG");
  EXPECT_EQ(copied.hash, core::sha256_hex_of_bytes(bytes));
  EXPECT_EQ(copied.bytes, bytes.size());
  // Both phases have to end on the full size, so a caller can show each as complete. The 17 bytes
  // after the third buffer must be counted too.
  EXPECT_EQ(last_phase0, bytes.size());
  EXPECT_EQ(last_phase1, bytes.size());
  EXPECT_EQ(test_support::read_whole_file(copied.path), bytes);
  struct stat facts {};
  ASSERT_EQ(::stat(copied.path.c_str(), &facts), 0);
  EXPECT_EQ(facts.st_mtim.tv_sec, 1600000000);
  EXPECT_EQ(temporaries_in(target), 0u);
}

// Two different files of one name keep both; the same bytes again are already there; nothing
// that exists is ever replaced.
TEST(VerifiedCopy, SameNameKeepsBothAndIdenticalIsAlreadyThere) {
  TempDir dir;
  const fs::path target = dir.path() / "lib";
  write_file(dir.path() / "a" / "IMG_1.JPG", "first photo");
  write_file(dir.path() / "b" / "IMG_1.JPG", "other photo");  // same size, other bytes
  write_file(dir.path() / "c" / "IMG_1.JPG", "first photo");

  // The order matters. The first copy takes IMG_1.JPG; the second finds that name holding other
  // bytes of the same size and moves on to IMG_1-1.JPG; the third finds its own bytes under
  // IMG_1.JPG and writes nothing.
  auto first = copy_photo_verified(dir.path() / "a" / "IMG_1.JPG", target, "IMG_1.JPG", true, nullptr);
  auto second = copy_photo_verified(dir.path() / "b" / "IMG_1.JPG", target, "IMG_1.JPG", true, nullptr);
  auto third = copy_photo_verified(dir.path() / "c" / "IMG_1.JPG", target, "IMG_1.JPG", true, nullptr);
  ASSERT_TRUE(std::holds_alternative<CopyCopied>(first));
  ASSERT_TRUE(std::holds_alternative<CopyCopied>(second));
  EXPECT_EQ(std::get<CopyCopied>(second).path, target / "IMG_1-1.JPG");
  ASSERT_TRUE(std::holds_alternative<CopyAlreadyThere>(third));
  EXPECT_EQ(std::get<CopyAlreadyThere>(third).path, target / "IMG_1.JPG");
  EXPECT_EQ(test_support::read_whole_file(target / "IMG_1.JPG"), "first photo");
  EXPECT_EQ(test_support::read_whole_file(target / "IMG_1-1.JPG"), "other photo");
  EXPECT_EQ(temporaries_in(target), 0u);

  // 11 is the size of "other photo", and the search starts at number 0. IMG_1.JPG has that size
  // but other bytes, so it is passed over; IMG_1-1.JPG has the same bytes, so the answer is number
  // 1.
  auto name = free_target_name(dir.path() / "b" / "IMG_1.JPG", 11, target, "IMG_1.JPG", 0);
  ASSERT_TRUE(std::holds_alternative<TargetAlreadyThere>(name));
  EXPECT_EQ(std::get<TargetAlreadyThere>(name).number, 1u);
}

TEST(VerifiedCopy, FailuresAndStopLeaveNoTemporary) {
  TempDir dir;
  const fs::path target = dir.path() / "lib";
  auto gone = copy_photo_verified(dir.path() / "nothing.jpg", target, "nothing.jpg", true, nullptr);
  ASSERT_TRUE(std::holds_alternative<CopyUnreadable>(gone));
  // Error 2 is ENOENT on Linux: the system's own reason has to reach the caller.
  EXPECT_NE(std::get<CopyUnreadable>(gone).error.text.find("(os error 2)"), std::string::npos);

  const fs::path source = dir.path() / "big.jpg";
  write_file(source, std::string(2 * kCopyBufferSize + 1, 'y'));
  int calls = 0;
  // The first report returns true (1 < 2) and the second false. The file is one byte longer than
  // two buffers so that the stop comes with work already begun.
  auto stopped = copy_photo_verified(source, target, "big.jpg", true, [&](int, std::uint64_t) { return ++calls < 2; });
  EXPECT_TRUE(std::holds_alternative<CopyStopped>(stopped));
  EXPECT_FALSE(fs::exists(target / "big.jpg"));
  EXPECT_EQ(temporaries_in(target), 0u);

  // The target folder's place is taken by a file.
  write_file(dir.path() / "file", "x");
  auto blocked = copy_photo_verified(source, dir.path() / "file" / "sub", "big.jpg", false, nullptr);
  ASSERT_TRUE(std::holds_alternative<CopyTargetFailed>(blocked));
}

// A failure in the target folder names the file the copy was to become, never the temporary of
// ours it is written under first.
TEST(VerifiedCopy, AFailedWriteNamesTheFileItWasToBecome) {
  TempDir dir;
  const fs::path source = dir.path() / "park.jpg";
  write_file(source, std::string(1000, 'p'));
  fs::create_directories(dir.path() / "shelf");
  // The same folder seen again through a read-only mount. Taking away write permission would not
  // stop a test run as root, and it would give EACCES instead of EROFS.
  const test_support::BindMount read_only(dir.path() / "shelf", dir.path() / "read-only", true);
  if (!read_only.made()) MOXEL_SKIP_OUTSIDE_CI() << "no right to mount";
  for (const bool verify : {true, false}) {
    auto failed = copy_photo_verified(source, read_only.at(), "park.jpg", verify, nullptr);
    ASSERT_TRUE(std::holds_alternative<CopyTargetFailed>(failed));
    const auto& target = std::get<CopyTargetFailed>(failed);
    // The path is the wanted name even though no file of that name was made, so a message can name
    // something the user knows.
    EXPECT_EQ(target.path, read_only.at() / "park.jpg");
    EXPECT_EQ(target.error.code, EROFS);
  }
}

// Something that is no regular file where a photo or a taken name was listed never holds the copy:
// the source is refused, and a taken name that holds no photo is passed over.
TEST(VerifiedCopy, APlaceThatIsNoRegularFileIsNeverWaitedFor) {
  struct Case {
    const char* name;
    bool source_is_fifo, source_is_device, target_name_is_fifo;
    bool copied;  // else unreadable
  } cases[] = {
      {"a FIFO in the photo's place", true, false, false, false},
      {"a device in the photo's place", false, true, false, false},
      {"a FIFO under the photo's name in the target folder", false, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // Opening a FIFO to read normally waits until someone opens it to write, so a copy without a
    // check on the file type could hang here.
    test_support::Fifos fifos;
    const fs::path source = dir.path() / "card" / "IMG_1.JPG";
    const fs::path target = dir.path() / "lib";
    write_file(source, "");  // empty, as large as a FIFO looks
    if (c.source_is_fifo) fifos.make(source);
    if (c.source_is_device) {
      // The link cannot be made while a file has its name. Through the link the source is a
      // character device, so the check has to look at what the link leads to.
      fs::remove(source);
      fs::create_symlink("/dev/zero", source);
    }
    fs::create_directories(target);
    // With source and FIFO both showing size 0, comparing sizes does not rule this name out; the
    // file type has to.
    if (c.target_name_is_fifo) fifos.make(target / "IMG_1.JPG");

    // A device never ends: the copy is stopped after a few blocks should it read one.
    CopyResult result = fifos.answer_of([&] {
      return copy_photo_verified(source, target, "IMG_1.JPG", true,
                                 [](int, std::uint64_t bytes) { return bytes < 4 * kCopyBufferSize; });
    });
    if (c.copied) {
      ASSERT_TRUE(std::holds_alternative<CopyCopied>(result)) << result.index();
      EXPECT_EQ(std::get<CopyCopied>(result).path, target / "IMG_1-1.JPG");
      // The FIFO is still in its place: passing over a taken name neither replaces nor removes
      // what has it.
      EXPECT_TRUE(fs::is_fifo(target / "IMG_1.JPG"));
    } else {
      ASSERT_TRUE(std::holds_alternative<CopyUnreadable>(result)) << result.index();
      EXPECT_NE(std::get<CopyUnreadable>(result).error.text.find("is not a regular file"), std::string::npos)
          << std::get<CopyUnreadable>(result).error.text;
    }
    EXPECT_EQ(temporaries_in(target), 0u);
  }
}

}  // namespace
}  // namespace moxel::index
