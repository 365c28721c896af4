/*
 * Computes the quick and full keys of files. The path overloads open a regular file and pass the
 * handle on. The quick key hashes up to 64 KiB from each end through `add_exact`, and
 * `quick_key_of_bytes` repeats the same split in memory, so the two must change together or equal
 * content would get different keys.
 */
#include "index/scan/file_keys.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "core/files.hpp"
#include "core/sha256.hpp"

namespace moxel::index {

namespace {

// Reads exactly `size` bytes at `offset` into the digest; a file that ends early is an error.
core::Status add_exact(int fd, std::uint64_t offset, std::uint64_t size, core::Sha256& digest) {
  std::vector<char> buffer(static_cast<std::size_t>(size));
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    // `pread` may return fewer bytes than asked, hence the loop, and it leaves the handle's
    // position alone.
    ssize_t got = ::pread(fd, buffer.data() + filled, buffer.size() - filled, static_cast<off_t>(offset + filled));
    if (got < 0) {
      if (errno == EINTR) continue;
      return core::core_error_from_errno(errno);
    }
    // Reachable when the file shrinks after `fstat` gave its size.
    if (got == 0) return core::CoreError::io("the file ended before its recorded size");
    filled += static_cast<std::size_t>(got);
  }
  digest.add(buffer.data(), buffer.size());
  return {};
}

}  // namespace

core::Result<std::string> hash_file_quick(const std::filesystem::path& path) {
  MOXEL_ASSIGN_OR_RETURN(core::FileHandle file, core::open_regular_file(path));
  return hash_file_quick(file);
}

core::Result<std::string> hash_file_quick(const core::FileHandle& file) {
  struct stat facts {};
  if (::fstat(file.fd(), &facts) != 0) return core::core_error_from_errno(errno);
  const auto size = static_cast<std::uint64_t>(facts.st_size);
  if (size == 0) return std::string(kEmptyFileKey);
  core::Sha256 digest;
  const std::uint64_t head = std::min(size, kQuickKeyEndBytes);
  MOXEL_RETURN_IF_ERROR(add_exact(file.fd(), 0, head, digest));
  if (size > kQuickKeyEndBytes) {
    // The tail never overlaps the head: 100,000 bytes give a head of 65,536 and a tail of 34,464,
    // while 200,000 give a tail starting at 134,464 and leave the 68,928 between unread.
    const std::uint64_t tail = std::min(size - kQuickKeyEndBytes, kQuickKeyEndBytes);
    MOXEL_RETURN_IF_ERROR(add_exact(file.fd(), size - tail, tail, digest));
  }
  // The size keeps files with equal ends but different lengths apart.
  return std::to_string(size) + ":" + digest.hex();
}

std::string quick_key_of_bytes(std::string_view bytes) {
  if (bytes.empty()) return std::string(kEmptyFileKey);
  core::Sha256 digest;
  const std::uint64_t size = bytes.size();
  const std::uint64_t head = std::min(size, kQuickKeyEndBytes);
  digest.add(bytes.data(), head);
  if (size > kQuickKeyEndBytes) {
    const std::uint64_t tail = std::min(size - kQuickKeyEndBytes, kQuickKeyEndBytes);
    digest.add(bytes.data() + (size - tail), tail);
  }
  return std::to_string(size) + ":" + digest.hex();
}

core::Result<std::string> hash_file_full(const std::filesystem::path& path) {
  MOXEL_ASSIGN_OR_RETURN(core::FileHandle file, core::open_regular_file(path));
  return hash_file_full(file);
}

core::Result<std::string> hash_file_full(const core::FileHandle& file) {
  std::vector<char> block(1 << 20);
  core::Sha256 digest;
  for (;;) {
    // `read` moves the handle's position, so a second call on the same handle without a rewind
    // would hash no bytes.
    ssize_t got = ::read(file.fd(), block.data(), block.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return core::core_error_from_errno(errno);
    }
    if (got == 0) break;
    digest.add(block.data(), static_cast<std::size_t>(got));
  }
  return digest.hex();
}

std::uint64_t file_size_or_zero(const std::filesystem::path& path) {
  struct stat facts {};
  // `stat` follows links, so a link gives its target's size; a zero may also mean an empty file.
  if (::stat(path.c_str(), &facts) != 0) return 0;
  return static_cast<std::uint64_t>(facts.st_size);
}

}  // namespace moxel::index
