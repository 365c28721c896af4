#include "core/files.hpp"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <fcntl.h>
#include <unistd.h>

namespace moxel::core {

Result<std::filesystem::path> create_fresh_file(const std::filesystem::path& folder,
                                                const std::function<std::string(int attempt)>& name_for) {
  for (int attempt = 0; attempt < 10000; ++attempt) {
    std::filesystem::path candidate = folder / name_for(attempt);
    int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return candidate;
    }
    if (errno != EEXIST) return core_error_from_errno(errno);
  }
  return core_error_from_errno(EEXIST);
}

int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL) return errno;
  // Some file systems lack the flag; a hard link is just as sure not to replace anything.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

Result<std::string> read_file_bytes(const std::filesystem::path& path) {
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) return CoreError::io(os_error_text(errno ? errno : ENOENT));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return CoreError::io(os_error_text(EIO));
  return bytes;
}

}  // namespace moxel::core
