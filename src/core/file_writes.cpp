/*
 * Wraps the open, write, close and eventfd system calls, repeating a write or read that a signal
 * interrupted and handing file errors back as errno values.
 */
#include "core/file_writes.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

namespace moxel::core {

FreshFile open_fresh_file(const std::filesystem::path& folder, const std::function<std::string(int attempt)>& name_for,
                          int attempts) {
  for (int attempt = 0; attempt < attempts; ++attempt) {
    std::filesystem::path candidate = folder / name_for(attempt);
    FileHandle file(::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (file.fd() >= 0) return {std::move(candidate), std::move(file), 0};
    // Only a taken name, a symbolic link included, is worth another try; a missing folder would
    // fail alike for the next name.
    if (errno != EEXIST) return {std::move(candidate), FileHandle(), errno};
  }
  return {folder, FileHandle(), EEXIST};
}

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;  // nothing taken: no way to go on
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

int close_file(FileHandle& file) {
  // Released first, so the handle's destructor cannot close the same number again after another
  // open has reused it.
  const int fd = file.release();
  if (fd < 0) return 0;
  return ::close(fd) != 0 ? errno : 0;
}

void wake_eventfd(int fd) {
  const std::uint64_t one = 1;
  while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void clear_eventfd(int fd) {
  std::uint64_t count = 0;
  while (::read(fd, &count, sizeof count) < 0 && errno == EINTR) {
  }
}

}  // namespace moxel::core
