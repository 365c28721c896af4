#include "index/data_folder_refusal.hpp"

#include <system_error>

#include "core/files.hpp"
#include "index/same_folder.hpp"

namespace moxel::index {

core::Status check_apart_from_data_folder(const std::filesystem::path& data, const std::string& path, FolderUse use) {
  std::error_code ec;
  const std::filesystem::path own = std::filesystem::canonical(data, ec);
  if (ec) return {};
  const std::filesystem::path asked = std::filesystem::canonical(path, ec);
  if (ec) return {};
  const std::string refused = use == FolderUse::Source ? "opened as a source" : "added as a library folder";
  // The data folder under another name (a bind mount) is still the data folder.
  if (own == asked || SameFolders::look({own.string(), asked.string()}).same_folder(own.string(), asked.string()))
    return core::CoreError::invalid(
        "That is Moxel's own data folder, where it keeps its thumbnails and settings, so it cannot be " + refused +
        ".");
  if (core::path_is_below(own.native(), asked.native()))
    return core::CoreError::invalid("That folder is inside Moxel's own data folder, " + own.string() +
                                    ", so it cannot be " + refused + ".");
  if (use == FolderUse::Source && core::path_is_below(asked.native(), own.native()))
    return core::CoreError::invalid("That folder holds Moxel's own data folder, " + own.string() +
                                    ", so it cannot be " + refused + ".");
  return {};
}

}  // namespace moxel::index
