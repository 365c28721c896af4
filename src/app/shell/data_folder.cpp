#include "app/shell/data_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/data_layout.hpp"
#include "core/files.hpp"
#include "core/hash.hpp"
#include "core/own_data_folder.hpp"
#include "index/library_file.hpp"

namespace moxel::app {

core::Result<std::filesystem::path> resolve_data_folder(const CommandLine& line, const EnvLookup& env) {
  std::filesystem::path folder;
  if (line.data_dir) {
    folder = *line.data_dir;
  } else if (auto own = env(core::kEnvDataDir)) {
    folder = *own;
  } else if (auto local = env(core::kEnvLocalAppData)) {
    folder = std::filesystem::path(*local) / kAppIdentifier;
  } else if (auto xdg = env(core::kEnvDataHome); xdg && xdg->front() == '/') {
    // A relative XDG_DATA_HOME is invalid and ignored, as the base-directory rules say.
    folder = std::filesystem::path(*xdg) / kAppIdentifier;
  } else if (auto home = env(core::kEnvHome)) {
    folder = std::filesystem::path(*home) / ".local" / "share" / kAppIdentifier;
  } else {
    return core::CoreError::io("no data folder: neither XDG_DATA_HOME nor HOME is set");
  }
  std::error_code ec;
  auto absolute = std::filesystem::absolute(folder, ec);
  if (ec) return core::core_error_from_io(ec);
  // Links resolved, so that one folder reached two ways still gets one guard.
  auto resolved = std::filesystem::weakly_canonical(absolute, ec);
  if (ec) return absolute.lexically_normal();
  return resolved;
}

namespace {

core::Status make_private_file(const std::filesystem::path& file) {
  const core::FileHandle opened(::open(file.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
  if (opened.fd() < 0) return core::core_error_from_errno(errno);
  struct stat facts {};
  const bool regular = ::fstat(opened.fd(), &facts) == 0 && S_ISREG(facts.st_mode);
  const int changed = regular && (facts.st_mode & 077) != 0 ? ::fchmod(opened.fd(), 0600) : 0;
  const int error = errno;
  if (!regular) return core::CoreError::io(file.string() + " is not a regular file");
  if (changed != 0) return core::core_error_from_errno(error);
  return {};
}

}  // namespace

core::Status make_data_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), ec);
  if (ec) return core::core_error_from_errno(ec.value());
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return core::core_error_from_errno(errno);
  struct stat facts {};
  if (::stat(folder.c_str(), &facts) != 0) return core::core_error_from_errno(errno);
  if (!S_ISDIR(facts.st_mode)) return core::core_error_from_errno(ENOTDIR);
  if ((facts.st_mode & 077) != 0 && facts.st_uid == ::geteuid() && ::chmod(folder.c_str(), 0700) != 0)
    return core::core_error_from_errno(errno);
  return {};
}

core::Status prepare_data_folder(const std::filesystem::path& folder) {
  MOXEL_RETURN_IF_ERROR(make_data_folder(folder));
  MOXEL_RETURN_IF_ERROR(index::check_library_file(core::data_layout::library_db(folder)));
  // The files of the data folder that SQLite creates; its journal files take the database's mode.
  MOXEL_RETURN_IF_ERROR(make_private_file(core::data_layout::library_db(folder)));
  MOXEL_RETURN_IF_ERROR(make_private_file(core::data_layout::places_db(folder)));
  // It may lie inside a library folder (a home folder): no walk or watch of one enters it.
  core::set_own_data_folder(folder);
  return {};
}

std::string instance_guard_name(const std::filesystem::path& data_folder) {
  std::string path = data_folder.lexically_normal().string();
  // A trailing separator names the same folder.
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return "MoxelPrimary-" + core::hex16(core::fnv1a_64(path));
}

}  // namespace moxel::app
