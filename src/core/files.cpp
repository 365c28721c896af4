#include "core/files.hpp"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/file_writes.hpp"
#include "core/test_points.hpp"

namespace moxel::core {

Result<std::filesystem::path> create_fresh_file(const std::filesystem::path& folder,
                                                const std::function<std::string(int attempt)>& name_for) {
  FreshFile fresh = open_fresh_file(folder, name_for);
  if (!fresh.ok()) return core_error_from_errno(fresh.error);
  return std::move(fresh.path);
}

int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  pause_before_publishing(from);
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL) return errno;
  // Some file systems lack the flag; a hard link is just as sure not to replace anything.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

// A folder where a file was may give way to the file again; a FIFO, socket or device never holds a
// file's bytes.
CoreError not_regular(const std::filesystem::path& path, mode_t mode) {
  const std::string detail = path.string() + " is not a regular file";
  return S_ISDIR(mode) ? CoreError::io(detail) : CoreError::unsupported(detail);
}

}  // namespace

Result<FileHandle> open_regular_file(const std::filesystem::path& path) {
  FileHandle file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.fd() < 0) {
    const int failure = errno;
    // A socket refuses the open itself (ENXIO), and so may a device: what the path names decides,
    // so that neither passes for a file that may open later.
    struct stat named {};
    if (::stat(path.c_str(), &named) == 0 && !S_ISREG(named.st_mode) && !S_ISDIR(named.st_mode))
      return not_regular(path, named.st_mode);
    return core_error_from_errno(failure);
  }
  struct stat facts {};
  if (::fstat(file.fd(), &facts) != 0) return core_error_from_errno(errno);
  if (!S_ISREG(facts.st_mode)) return not_regular(path, facts.st_mode);
  // Reads of a regular file never wait anyway; the flag is dropped so that none sees EAGAIN.
  const int flags = ::fcntl(file.fd(), F_GETFL);
  if (flags < 0 || ::fcntl(file.fd(), F_SETFL, flags & ~O_NONBLOCK) != 0) return core_error_from_errno(errno);
  return file;
}

std::string descriptor_path(const FileHandle& file) { return "/proc/self/fd/" + std::to_string(file.fd()); }

Result<std::string> read_file_bytes(const std::filesystem::path& path) {
  MOXEL_ASSIGN_OR_RETURN(FileHandle file, open_regular_file(path));
  std::string bytes;
  char chunk[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(file.fd(), chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      return CoreError::io(os_error_text(errno));
    }
    if (got == 0) break;
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
  return bytes;
}

bool is_directory(const std::filesystem::path& path) {
  struct stat facts {};
  return ::stat(path.c_str(), &facts) == 0 && S_ISDIR(facts.st_mode);
}

bool path_is_below(std::string_view folder, std::string_view path) {
  if (path.size() <= folder.size() || !path.starts_with(folder)) return false;
  return (!folder.empty() && folder.back() == '/') || path[folder.size()] == '/';
}

FileNameParts split_file_name(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {std::string(name), {}};
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot))};
}

}  // namespace moxel::core
