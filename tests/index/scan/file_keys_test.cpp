/*
 * Checks the two keys a file is known by: a quick one built from its size, head and tail, and a
 * full SHA-256 of its content. Expected keys are worked out in memory from patterned bytes and
 * compared with what the hashing functions read from files in a temporary folder. Further tests
 * cover the memory used, special files, missing files and the marker keys that begin with "!".
 */
#include "index/scan/file_keys.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/sha256.hpp"
#include "support/temp_folder.hpp"

namespace moxel::index {
namespace {

namespace fs = std::filesystem;

// The i / 977 term shifts the pattern as it goes on, so pieces far apart do not look alike: byte 0
// is 0, but byte 65,536 is 67, since 65,536 * 131 adds nothing modulo 256 and 65,536 / 977 is 67.
std::string patterned_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 977) & 0xff);
  return bytes;
}

class FileKeysTest : public ::testing::Test {
 protected:
  fs::path write(const std::string& name, const std::string& bytes) {
    fs::path path = folder_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  test_support::TempFolder temp_{"file-keys"};
  fs::path folder_ = temp_.path();
};

TEST(Sha256Test, KnownDigests) {
  EXPECT_EQ(core::sha256_hex_of_bytes(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(core::sha256_hex_of_bytes("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// The quick key hashes the head and, past 64 KiB, a tail that never overlaps the head.
TEST_F(FileKeysTest, QuickKeyCoversHeadAndTailOnce) {
  // Past 64 KiB the tail is the smaller of 64 KiB and what the head left over: 100,000 - 65,536
  // gives 34,464, while 1,000,000 bytes give the full 65,536.
  struct Case {
    std::size_t size;
    std::size_t tail;  // bytes hashed from the end
  } cases[] = {{1, 0}, {65'536, 0}, {65'537, 1}, {100'000, 34'464}, {131'072, 65'536}, {1'000'000, 65'536}};
  for (const Case& c : cases) {
    std::string bytes = patterned_bytes(c.size);
    std::string head = bytes.substr(0, std::min<std::size_t>(c.size, 65'536));
    std::string tail = bytes.substr(c.size - c.tail);
    std::string expected = std::to_string(c.size) + ":" + core::sha256_hex_of_bytes(head + tail);
    EXPECT_EQ(quick_key_of_bytes(bytes), expected) << c.size;
    auto from_file = hash_file_quick(write("f" + std::to_string(c.size), bytes));
    ASSERT_TRUE(from_file.ok()) << c.size;
    EXPECT_EQ(*from_file, expected) << c.size;
  }
  // An empty file has the key that matches no other file.
  EXPECT_EQ(quick_key_of_bytes(""), "!empty");
  EXPECT_EQ(*hash_file_quick(write("f0", "")), "!empty");
}

TEST_F(FileKeysTest, EqualEndsDifferentMiddlesShareQuickKeyNotFullHash) {
  std::string a = patterned_bytes(300'000);
  std::string b = a;
  // Offset 150,000 lies after the head, which ends at 65,536, and before the tail, which starts at
  // 300,000 - 65,536 = 234,464.
  b[150'000] ^= 0x55;
  fs::path pa = write("a", a), pb = write("b", b);
  EXPECT_EQ(*hash_file_quick(pa), *hash_file_quick(pb));
  auto full_a = hash_file_full(pa), full_b = hash_file_full(pb);
  ASSERT_TRUE(full_a.ok() && full_b.ok());
  EXPECT_NE(*full_a, *full_b);
  EXPECT_EQ(*full_a, core::sha256_hex_of_bytes(a));
}

TEST_F(FileKeysTest, FullHashSpansBlocks) {
  std::string bytes = patterned_bytes((1 << 20) * 2 + 17);
  EXPECT_EQ(*hash_file_full(write("big", bytes)), core::sha256_hex_of_bytes(bytes));
}

// A photo file is read in blocks, never whole: a file of a gigabyte (sparse, so the test is cheap
// on disk) leaves the process's memory where it was.
TEST_F(FileKeysTest, AHugeFileIsHashedWithBoundedMemory) {
  const fs::path huge = folder_ / "huge.tif";
  {
    std::ofstream out(huge, std::ios::binary);
    out << "II*";
  }
  fs::resize_file(huge, 1ull << 30);
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  // ru_maxrss is the peak so far, in KiB on Linux, and never falls; the difference taken below is
  // therefore growth of the peak, held under 32 MiB.
  const long before_kib = usage.ru_maxrss;
  auto full = hash_file_full(huge);
  auto quick = hash_file_quick(huge);
  ASSERT_TRUE(full.ok() && quick.ok());
  EXPECT_EQ(quick->rfind(std::to_string(1ull << 30) + ":", 0), 0u);
  ::getrusage(RUSAGE_SELF, &usage);
  EXPECT_LT(usage.ru_maxrss - before_kib, 32 * 1024);
}

TEST_F(FileKeysTest, OnlyRegularFilesAreHashed) {
  const fs::path fifo = folder_ / "fifo.jpg";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Both answer at once instead of waiting for a writer.
  EXPECT_FALSE(hash_file_full(fifo).ok());
  EXPECT_FALSE(hash_file_quick(fifo).ok());
  // This one has no end, so reading it before checking its type would never finish.
  EXPECT_FALSE(hash_file_full("/dev/zero").ok());
}

TEST_F(FileKeysTest, MissingFileIsAnErrorAndSizeZero) {
  fs::path gone = folder_ / "gone.mp4";
  EXPECT_FALSE(hash_file_quick(gone).ok());
  EXPECT_FALSE(hash_file_full(gone).ok());
  EXPECT_EQ(file_size_or_zero(gone), 0u);
  EXPECT_EQ(file_size_or_zero(write("five", "12345")), 5u);
}

// A real key starts with the decimal size, so it cannot be taken for a marker.
TEST(QuickKeyMarkerTest, OnlyBangPrefixIsAMarker) {
  EXPECT_TRUE(is_quick_key_marker("!unreadable"));
  EXPECT_TRUE(is_quick_key_marker("!cloud"));
  EXPECT_FALSE(is_quick_key_marker("12:abc"));
  EXPECT_FALSE(is_quick_key_marker(""));
}

}  // namespace
}  // namespace moxel::index
