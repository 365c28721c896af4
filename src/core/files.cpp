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

constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// A folder where a file was may give way to the file again; a FIFO, socket or device never holds a
// file's bytes.
CoreError not_regular(const std::filesystem::path& path, mode_t mode) {
  const std::string detail = path.string() + " is not a regular file";
  return S_ISDIR(mode) ? CoreError::io(detail) : CoreError::unsupported(detail);
}

// A link where a library file or folder was is no part of the library, whatever it leads to: the
// scan follows none below a library folder, so neither does any reader of its files.
CoreError is_a_link(const std::filesystem::path& path) {
  return CoreError::not_found(path.string() + " is a link, not a file of the library");
}

// Opens `name` in the folder `dir` (AT_FDCWD: as a path), following a link at the name itself only
// when `follow`, and gives it out only when it is a regular file. `shown` is the path for messages.
Result<FileHandle> open_checked(int dir, const char* name, bool follow, const std::filesystem::path& shown) {
  FileHandle file(::openat(dir, name, kReadFlags | (follow ? 0 : O_NOFOLLOW)));
  if (file.fd() < 0) {
    const int failure = errno;
    // A socket refuses the open itself (ENXIO), and so may a device: what the path names decides,
    // so that neither passes for a file that may open later.
    struct stat named {};
    if (::fstatat(dir, name, &named, follow ? 0 : AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISLNK(named.st_mode)) return is_a_link(shown);
      if (!S_ISREG(named.st_mode) && !S_ISDIR(named.st_mode)) return not_regular(shown, named.st_mode);
    }
    return core_error_from_errno(failure);
  }
  struct stat facts {};
  if (::fstat(file.fd(), &facts) != 0) return core_error_from_errno(errno);
  if (!S_ISREG(facts.st_mode)) return not_regular(shown, facts.st_mode);
  // Reads of a regular file never wait anyway; the flag is dropped so that none sees EAGAIN.
  const int flags = ::fcntl(file.fd(), F_GETFL);
  if (flags < 0 || ::fcntl(file.fd(), F_SETFL, flags & ~O_NONBLOCK) != 0) return core_error_from_errno(errno);
  return file;
}

}  // namespace

Result<FileHandle> open_regular_file(const std::filesystem::path& path) {
  return open_checked(AT_FDCWD, path.c_str(), true, path);
}

Result<FileHandle> open_library_file(const std::filesystem::path& path) {
  return open_checked(AT_FDCWD, path.c_str(), false, path);
}

Result<FileHandle> open_library_file(const std::filesystem::path& folder, const std::filesystem::path& path) {
  const std::string& root = folder.native();
  const std::string& full = path.native();
  if (!path_is_below(root, full)) return CoreError::not_found(full + " is not inside the library folder " + root);
  // The library folder is reached as the scan reaches it, through any link on its own path.
  FileHandle dir(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd() < 0) return core_error_from_errno(errno);
  std::string_view rest = std::string_view(full).substr(root.size());
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  for (;;) {
    const std::size_t slash = rest.find('/');
    const std::string name(rest.substr(0, slash));
    // A row's path is plain names below its folder; "." or ".." would lead elsewhere by text.
    if (name.empty() || name == "." || name == "..") return CoreError::not_found(full + " is not a plain library path");
    if (slash == std::string_view::npos) return open_checked(dir.fd(), name.c_str(), false, path);
    FileHandle next(::openat(dir.fd(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.fd() < 0) {
      const int failure = errno;
      struct stat named {};
      if (::fstatat(dir.fd(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(named.st_mode))
        return is_a_link(std::filesystem::path(full.substr(0, full.size() - rest.size() + slash)));
      return core_error_from_errno(failure);
    }
    dir = std::move(next);
    rest.remove_prefix(slash + 1);
  }
}

std::string descriptor_path(const FileHandle& file) { return "/proc/self/fd/" + std::to_string(file.fd()); }

bool found_nothing(const CoreError& error) {
  if (error.kind() == ErrorKind::NotFound) return true;
  const std::optional<int> number = os_error_number(error);
  return number == ENOENT || number == ENOTDIR;
}

Result<std::string> read_file_bytes(const std::filesystem::path& path) {
  MOXEL_ASSIGN_OR_RETURN(FileHandle file, open_regular_file(path));
  return read_open_file(file);
}

Result<std::string> read_open_file(const FileHandle& file) {
  std::string bytes;
  char chunk[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(file.fd(), chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      return core_error_from_errno(errno);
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

std::optional<std::string_view> path_within(std::string_view folder, std::string_view path) {
  while (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
  if (!path.starts_with(folder)) return std::nullopt;
  if (path.size() == folder.size()) return path.substr(path.size());
  if (path[folder.size()] != '/') return std::nullopt;
  return path.substr(folder.size() + 1);
}

bool path_is_below(std::string_view folder, std::string_view path) {
  const auto part = path_within(folder, path);
  return part && !part->empty();
}

FileNameParts split_file_name(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {std::string(name), {}};
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot))};
}

}  // namespace moxel::core
