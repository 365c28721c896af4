#include "platform/own_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

#include "core/files.hpp"

namespace moxel::platform {

core::Status replace_own_file(const std::filesystem::path& path, std::string_view content) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return core::core_error_from_io(ec);
  const std::string stem = "." + path.filename().string() + ".";
  MOXEL_ASSIGN_OR_RETURN(auto temp, core::create_fresh_file(path.parent_path(), [&](int attempt) {
                           return stem + std::to_string(::getpid()) + "-" + std::to_string(attempt) + ".tmp";
                         }));
  int fd = ::open(temp.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    std::filesystem::remove(temp, ec);
    return core::core_error_from_errno(err);
  }
  std::size_t written = 0;
  while (written < content.size()) {
    ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = errno;
      ::close(fd);
      std::filesystem::remove(temp, ec);
      return core::core_error_from_errno(err);
    }
    written += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    int err = errno;
    std::filesystem::remove(temp, ec);
    return core::core_error_from_errno(err);
  }
  return {};
}

}  // namespace moxel::platform
