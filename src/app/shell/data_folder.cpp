#include "app/shell/data_folder.hpp"

#include <cstdlib>

#include "core/hash.hpp"
#include "core/text.hpp"

namespace moxel::app {

EnvLookup process_environment() {
  return [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr || value[0] == '\0') return std::nullopt;
    return std::string(value);
  };
}

core::Result<std::filesystem::path> resolve_data_folder(const CommandLine& line, const EnvLookup& env) {
  std::filesystem::path folder;
  if (line.data_dir) {
    folder = *line.data_dir;
  } else if (auto own = env("MOXEL_DATA_DIR")) {
    folder = *own;
  } else if (auto local = env("LOCALAPPDATA")) {
    folder = std::filesystem::path(*local) / kAppIdentifier;
  } else if (auto xdg = env("XDG_DATA_HOME"); xdg && xdg->front() == '/') {
    // A relative XDG_DATA_HOME is invalid and ignored, as the base-directory rules say.
    folder = std::filesystem::path(*xdg) / kAppIdentifier;
  } else if (auto home = env("HOME")) {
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

std::string instance_guard_name(const std::filesystem::path& data_folder) {
  std::string path = data_folder.lexically_normal().string();
  // A trailing separator names the same folder.
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return "MoxelPrimary-" + core::hex16(core::fnv1a_64(core::to_lower_unicode(core::to_valid_utf8(path))));
}

}  // namespace moxel::app
