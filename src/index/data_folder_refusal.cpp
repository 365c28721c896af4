#include "index/data_folder_refusal.hpp"

#include <string>
#include <system_error>
#include <vector>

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
  // The data folder, or a folder holding it, bound at a second place is still that folder: both
  // paths and the folders holding them are looked at, and a look that does not answer leaves the
  // canonical texts alone to decide.
  std::vector<std::string> looked{own.string(), asked.string()};
  for (const std::filesystem::path& resolved : {own, asked})
    for (auto& parent : folder_parents(resolved.native())) looked.push_back(std::move(parent));
  const SameFolders same = SameFolders::look(looked);
  if (same.same_folder(own.native(), asked.native()))
    return core::CoreError::invalid(
        "That is Moxel's own data folder, where it keeps its thumbnails and settings, so it cannot be " + refused +
        ".");
  if (same.inside(asked.native(), own.native()))
    return core::CoreError::invalid("That folder is inside Moxel's own data folder, " + own.string() +
                                    ", so it cannot be " + refused + ".");
  if (use == FolderUse::Source && same.inside(own.native(), asked.native()))
    return core::CoreError::invalid("That folder holds Moxel's own data folder, " + own.string() +
                                    ", so it cannot be " + refused + ".");
  return {};
}

}  // namespace moxel::index
