// Temporary files of the thumbnails, posters and JPEG copies this module writes into the program's
// own folders: "{stem}.{n}.tmp" beside the final name, n from one process-wide counter, created
// exclusively so that no two writers ever share one. A picture saved into a folder of the user's
// goes through `core::open_part_file` instead, whose name tells a later run that its writer is gone.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/core_error.hpp"
#include "image/decoded_picture.hpp"

namespace moxel::image {

std::uint64_t next_temp_number();

// The temporary path for `final_path` with the counter value n (touches nothing).
std::filesystem::path temp_path_for(const std::filesystem::path& final_path, std::uint64_t n);

// Creates the final path's folder and a fresh empty temporary file beside the final path; Io on failure.
core::Result<std::filesystem::path> create_temp_beside(const std::filesystem::path& final_path);

// Renames a written temporary file into place. With `replace` an existing file is replaced; without,
// an existing file is kept, the temporary file removed, and that counts as success. A failed rename
// gives Io and removes the temporary file when `remove_temp_on_error` says so.
core::Status commit_temp_file(const std::filesystem::path& temp, const std::filesystem::path& final_path, bool replace,
                              bool remove_temp_on_error);

// Creates the final path's folder, writes the picture as JPEG to a fresh temporary file through an
// 8 KiB buffer and renames it into place. With `replace` an existing file is replaced; without, an
// existing file is kept and counts as success (its content is the same picture). Folder, create and
// rename failures give Io; encoding and writing failures Image. The temporary file of a failed write
// is always removed.
core::Status write_jpeg_file(const DecodedPicture& picture, int quality, const std::filesystem::path& final_path,
                             bool replace, bool remove_temp_on_encode_failure);

// Whether a file name is one of our temporary names, "{stem}.{n}.tmp".
bool is_temp_file_name(std::string_view name);

// Removes the temporary files a run that ended mid-write left in `folder` (not below it); only
// while nobody writes there. Gives how many went.
std::size_t remove_stale_temp_files(const std::filesystem::path& folder);

}  // namespace moxel::image
