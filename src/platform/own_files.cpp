/*
 * Writes and reads small files whole. Writing goes through a temporary file that is renamed into
 * place only after the write and the close both succeed, and is removed when a step after its
 * creation fails. Reading opens first, then checks the open file, then reads up to a limit.
 */
#include "platform/own_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

#include "core/file_writes.hpp"
#include "core/files.hpp"

namespace moxel::platform {

core::Status replace_own_file(const std::filesystem::path& path, std::string_view content) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return core::core_error_from_io(ec);
  // For "a.timer", process 42 and attempt 1 the name is ".a.timer.42-1.tmp". It lies in the
  // target's folder because rename cannot cross file systems.
  const std::string stem = "." + path.filename().string() + ".";
  core::FreshFile temp = core::open_fresh_file(path.parent_path(), [&](int attempt) {
    return stem + std::to_string(::getpid()) + "-" + std::to_string(attempt) + ".tmp";
  });
  if (!temp.ok()) return core::core_error_from_errno(temp.error);
  int err = core::write_all(temp.file.fd(), content);
  // A close that fails may have lost the last bytes: the file is not put in place then.
  if (const int closed = core::close_file(temp.file); err == 0) err = closed;
  if (err != 0) {
    std::filesystem::remove(temp.path, ec);
    return core::core_error_from_errno(err);
  }
  if (std::rename(temp.path.c_str(), path.c_str()) != 0) {
    // Saved at once, since the removal that follows may change errno.
    err = errno;
    std::filesystem::remove(temp.path, ec);
    return core::core_error_from_errno(err);
  }
  return {};
}

std::optional<std::string> read_own_note(const std::filesystem::path& path, std::size_t most_bytes) {
  const core::FileHandle file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.fd() < 0) return std::nullopt;
  struct stat facts {};
  // The check is made on the open descriptor, so it describes the very file that is read, even if
  // the path is replaced meanwhile.
  if (::fstat(file.fd(), &facts) != 0 || !S_ISREG(facts.st_mode) ||
      static_cast<std::size_t>(facts.st_size) > most_bytes)
    return std::nullopt;
  // One byte more than allowed tells a note that grew after the look at its size.
  std::string text(most_bytes + 1, '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(file.fd(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  // With a limit of 4 the buffer holds 5 bytes, and a fifth byte read means the note is too long.
  if (got > most_bytes) return std::nullopt;
  text.resize(got);
  return text;
}

}  // namespace moxel::platform
