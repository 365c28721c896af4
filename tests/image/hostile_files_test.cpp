// Files a careless user or a failing disk puts in front of the readers and writers: huge files,
// things that are no files, a disk that is full.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <fstream>
#include <vector>

#include "core/disk_full.hpp"
#include "core/files.hpp"
#include "fixtures.hpp"
#include "image/photo_decode.hpp"
#include "image/photo_probe.hpp"
#include "image/temp_files.hpp"
#include "image/thumbs.hpp"
#include "support/needs.hpp"

namespace moxel::image {
namespace {

namespace fs = std::filesystem;

long peak_resident_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A real picture followed by a gigabyte of nothing (sparse, so cheap on disk): it probes and
// decodes as the picture it starts with, reading only what the decoder asks for.
TEST(HostileFilesTest, AHugeTiffIsProbedAndDecodedWithBoundedMemory) {
  testing::TempFolder folder;
  const fs::path tiff = folder / "huge.tif";
  ASSERT_TRUE(testing::ffmpeg_picture("testsrc=size=64x48:rate=1", {"-pix_fmt", "rgb24"}, tiff));
  fs::resize_file(tiff, 1ull << 30);
  const long before = peak_resident_kib();
  const MediaMeta meta = probe_photo(tiff);
  EXPECT_EQ(meta.width, 64u);
  EXPECT_EQ(meta.height, 48u);
  auto picture = decode_photo(tiff);
  ASSERT_TRUE(picture.ok()) << picture.error().detail();
  EXPECT_EQ(picture->width, 64u);
  // The EXIF reader takes at most 64 MiB of a TIFF for its directories, once for the facts and once
  // for the orientation; nothing reads the gigabyte.
  EXPECT_LT(peak_resident_kib() - before, 200 * 1024);
}

// The headers promise a picture beyond the decoders' limit: refused before the file is read.
TEST(HostileFilesTest, APictureTooLargeToDecodeIsRefusedFromItsHeaders) {
  testing::TempFolder folder;
  const fs::path png = folder / "wide.png";
  ASSERT_TRUE(testing::ffmpeg_picture("testsrc=size=64x48:rate=1", {}, png));
  std::vector<std::uint8_t> bytes = testing::read_bytes(png);
  ASSERT_GT(bytes.size(), 24u);
  // IHDR width and height: 100,000 by 100,000.
  for (int at : {16, 20}) {
    bytes[at] = 0x00;
    bytes[at + 1] = 0x01;
    bytes[at + 2] = 0x86;
    bytes[at + 3] = 0xA0;
  }
  testing::write_bytes(png, bytes);
  fs::resize_file(png, 1ull << 30);
  const long before = peak_resident_kib();
  auto picture = decode_photo(png);
  ASSERT_FALSE(picture.ok());
  EXPECT_LT(peak_resident_kib() - before, 32 * 1024);
}

TEST(HostileFilesTest, NoFileThatIsNotARegularFileIsOpened) {
  testing::TempFolder folder;
  const fs::path fifo = folder / "photo.jpg";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Each answers at once; none waits for a writer to open the FIFO.
  EXPECT_FALSE(core::open_regular_file(fifo).ok());
  EXPECT_FALSE(core::read_file_bytes(fifo).ok());
  EXPECT_FALSE(decode_photo(fifo).ok());
  EXPECT_EQ(probe_photo(fifo).width, std::nullopt);
  EXPECT_FALSE(core::open_regular_file("/dev/zero").ok());
  EXPECT_FALSE(core::open_regular_file(folder.path()).ok());
}

TEST(HostileFilesTest, StaleTemporaryFilesAreRecognisedByName) {
  testing::TempFolder folder;
  for (const char* name : {"1-2-3.7.tmp", "1-2-3.12.tmp", "keep.jpg", "notes.tmp", "1-2-3.x.tmp", "1-2-3..tmp"})
    std::ofstream(folder / name) << "x";
  fs::create_directories(folder / "dir.5.tmp");
  EXPECT_EQ(remove_stale_temp_files(folder.path()), 2u);
  for (const char* kept : {"keep.jpg", "notes.tmp", "1-2-3.x.tmp", "1-2-3..tmp", "dir.5.tmp"})
    EXPECT_TRUE(fs::exists(folder / kept)) << kept;
  EXPECT_FALSE(fs::exists(folder / "1-2-3.7.tmp"));
}

std::size_t temp_files_in(const fs::path& folder) {
  std::size_t count = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (is_temp_file_name(it->path().filename().string())) ++count;
  return count;
}

// A small file system for the thumbnails (a tmpfs, where this test may mount one): filled up,
// every failed write leaves nothing behind and pauses the writers with a notice; with room again
// the next write works and the notice goes.
TEST(HostileFilesTest, AFullDiskLeavesNoTemporaryFilesAndPausesTheWriters) {
  testing::TempFolder folder;
  const fs::path small = folder / "small";
  fs::create_directories(small);
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=512k") != 0)
    MOXEL_SKIP_OUTSIDE_CI() << "no small file system can be mounted here: " << std::generic_category().message(errno);
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{small};

  core::DiskFullPause& disk = core::data_folder_disk();
  disk.set_waits(std::chrono::milliseconds(50), std::chrono::milliseconds(400));
  std::vector<bool> told;
  disk.set_listener([&told](bool full) { told.push_back(full); });

  // Fill it to the last byte.
  {
    std::ofstream filler(small / "filler", std::ios::binary);
    const std::string block(4096, 'f');
    while (filler.write(block.data(), block.size())) {
    }
  }
  const fs::path thumbs = small / "thumbs";
  const DecodedPicture picture = testing::gradient_rgb(400, 300);
  for (int attempt = 0; attempt < 20; ++attempt) {
    auto stored = store_thumbnail_from_image(thumbs, ThumbKind::Grid, attempt + 1, 100, 200, picture);
    ASSERT_FALSE(stored.ok()) << attempt;
    EXPECT_TRUE(core::is_disk_full(stored.error())) << stored.error().detail();
  }
  EXPECT_EQ(temp_files_in(thumbs / "grid"), 0u);
  EXPECT_TRUE(disk.full());
  EXPECT_GT(disk.current_wait().count(), 0);
  // Every further failure makes the wait longer, up to its longest.
  EXPECT_LE(disk.current_wait(), std::chrono::milliseconds(400));

  ASSERT_EQ(::mount("tmpfs", small.c_str(), "tmpfs", MS_REMOUNT, "size=8m"), 0);
  auto stored = store_thumbnail_from_image(thumbs, ThumbKind::Grid, 99, 100, 200, picture);
  ASSERT_TRUE(stored.ok()) << stored.error().detail();
  EXPECT_TRUE(fs::exists(*stored));
  EXPECT_FALSE(disk.full());
  EXPECT_EQ(temp_files_in(thumbs / "grid"), 0u);
  EXPECT_EQ(told, (std::vector<bool>{true, false}));
  disk.set_listener({});
}

TEST(DiskFullPauseTest, WaitsGrowAndOnlyFullDisksCount) {
  core::DiskFullPause pause(std::chrono::milliseconds(1000), std::chrono::milliseconds(4000));
  EXPECT_FALSE(pause.note_failure(EACCES));
  EXPECT_FALSE(pause.full());
  pause.note(core::core_error_from_errno(EIO));
  EXPECT_FALSE(pause.full());
  pause.note(core::core_error_from_errno(EDQUOT));
  EXPECT_TRUE(pause.full());
  EXPECT_EQ(pause.current_wait(), std::chrono::milliseconds(1000));
  EXPECT_LE(pause.time_left(), pause.current_wait());
  // Each failure doubles the wait, up to the longest.
  // A full database, as the database layer marks it.
  pause.note(core::db_error("database or disk is full").as_disk_full());
  EXPECT_EQ(pause.current_wait(), std::chrono::milliseconds(2000));
  for (int i = 0; i < 4; ++i) pause.note(core::db_error("database or disk is full").as_disk_full());
  EXPECT_EQ(pause.current_wait(), std::chrono::milliseconds(4000));
  EXPECT_LE(pause.time_left(), std::chrono::milliseconds(4000));
  EXPECT_EQ(pause.failures_noted(), 6u);
  pause.note(core::Status{});
  EXPECT_FALSE(pause.full());
  EXPECT_EQ(pause.time_left().count(), 0);
}

}  // namespace
}  // namespace moxel::image
