#include "platform/own_files.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

#include "core/file_writes.hpp"

namespace moxel::platform {

core::Status replace_own_file(const std::filesystem::path& path, std::string_view content) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return core::core_error_from_io(ec);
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
    err = errno;
    std::filesystem::remove(temp.path, ec);
    return core::core_error_from_errno(err);
  }
  return {};
}

}  // namespace moxel::platform
