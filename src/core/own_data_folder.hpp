// The program's own data folder (its database, thumbnails, faces and posters) may lie inside a
// folder of the user's, a home folder above all. Its files are no photos of the user's: every walk
// of the user's folders and every watch of them leaves it out.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace moxel::core {

// Set-up names the data folder once for the whole process; an empty path names none.
void set_own_data_folder(const std::filesystem::path& data);

// Where a walk that starts at `root` meets the data folder when it lies strictly below it: `root`
// as the caller spells it, joined with the rest of the data folder's path. Both are compared as
// canonical paths (links resolved), byte for byte; a walk that follows no link below its root
// spells the data folder exactly so. None when it lies elsewhere, or no data folder is named.
std::optional<std::string> own_data_folder_below(std::string_view root);

}  // namespace moxel::core
