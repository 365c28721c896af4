/*
 * Judges the library file by its metadata and first 100 bytes, before SQLite is given it. Checks
 * run from cheap to costly: the path's kind, then an open for reading and writing, and for a
 * non-empty file the header, read through that same descriptor. The first check that fails ends
 * the run with its own sentence; nothing here writes.
 */
#include "index/library_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/files.hpp"

namespace moxel::index {

namespace {

constexpr std::size_t kHeaderSize = 100;

// The first byte is the most significant: 0x10 0x00 gives 4096. Above four bytes the leading ones
// would be shifted out.
std::uint32_t big_endian(const unsigned char* bytes, std::size_t count) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < count; ++i) value = (value << 8) | bytes[i];
  return value;
}

// `problem` continues a sentence and `remedy` starts one; neither ends with a full stop, as the
// text around them supplies it.
core::CoreError refusal(const std::string& problem, const std::string& remedy) {
  return core::CoreError::invalid("Moxel cannot start: " + problem + ". Nothing was changed. " + remedy +
                                  ", then start Moxel again.");
}

core::CoreError damaged(const std::filesystem::path& file) {
  return refusal("its library " + file.string() + " is damaged or is not a Moxel library",
                 "Restore the file from a copy, or move it away to start an empty library");
}

// Whether the file, as SQLite wrote it, is whole: its header names SQLite, and its last page is
// there when the header's page count is current. A write-ahead log beside it may still hold pages
// that a checkpoint was copying in, so a short file is left to SQLite then.
bool whole_database(int fd, const struct stat& facts, const std::filesystem::path& file) {
  std::array<unsigned char, kHeaderSize> header{};
  if (static_cast<std::size_t>(facts.st_size) < header.size()) return false;
  if (::pread(fd, header.data(), header.size(), 0) != static_cast<ssize_t>(header.size())) return false;
  // Sixteen bytes are compared, so the literal's closing zero byte counts too.
  if (std::memcmp(header.data(), "SQLite format 3", 16) != 0) return false;
  // Two bytes cannot hold 65536, so the format stores that page size as 1.
  const std::uint32_t page_size = big_endian(&header[16], 2) == 1 ? 65536 : big_endian(&header[16], 2);
  if (page_size < 512 || page_size > 65536 || (page_size & (page_size - 1)) != 0) return false;
  const std::uint32_t pages = big_endian(&header[28], 4);
  // The page count holds only if the change counter at 24 equals the one noted at 92; a writer
  // that does not maintain the count leaves them different.
  const bool pages_current = pages != 0 && big_endian(&header[24], 4) == big_endian(&header[92], 4);
  struct stat log {};
  const std::filesystem::path wal = file.string() + "-wal";
  // Ten pages of 4096 bytes need at least 40960; a longer file passes too.
  if (pages_current && !(::stat(wal.c_str(), &log) == 0 && log.st_size > 0))
    return static_cast<std::uint64_t>(facts.st_size) >= static_cast<std::uint64_t>(pages) * page_size;
  return true;
}

}  // namespace

core::Status check_library_file(const std::filesystem::path& file) {
  struct stat facts {};
  // `lstat` looks at a link itself, so a linked library is refused below as not regular.
  if (::lstat(file.c_str(), &facts) != 0) {
    if (errno == ENOENT) return {};
    return refusal("it cannot reach its library " + file.string(),
                   "Check the permissions of the file and of its folder");
  }
  if (S_ISDIR(facts.st_mode))
    return refusal("there is a folder where its library " + file.string() + " belongs",
                   "Move that folder away, or put the library file back there from a copy");
  if (!S_ISREG(facts.st_mode))
    return refusal("its library " + file.string() + " is not a regular file",
                   "Move it away, or put the library file back there from a copy");
  const core::FileHandle opened(::open(file.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (opened.fd() < 0) {
    if (errno == EROFS)
      return refusal("its library " + file.string() + " is on a drive that cannot be written",
                     "Make the drive writable, or start Moxel with a data folder elsewhere");
    return refusal("it may not change its library " + file.string(),
                   "Check the file's permissions (Moxel needs to read and write it)");
  }
  // An empty file passes, since SQLite takes it for an empty database.
  if (facts.st_size > 0 && !whole_database(opened.fd(), facts, file)) return damaged(file);
  return {};
}

}  // namespace moxel::index
