// Temporaries of our writers that a killed run left behind.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace moxel::core {

// Removes the temporaries named "{prefix}{pid}.part" or "{prefix}{pid}-{anything}.part" in
// `folder` (and below it with `below`) that a process of ours left when it ended mid-write: only
// those whose process is no longer running, so a file that a live writer holds is never touched.
// Gives how many went.
std::size_t remove_stale_part_files(const std::filesystem::path& folder, std::string_view prefix, bool below = false);

// `remove_stale_part_files` of `folder` (not below it) the first time this run asks for that folder
// and prefix; later asks do nothing, so a job writing thousands of files lists each folder once.
void remove_stale_part_files_once(const std::filesystem::path& folder, std::string_view prefix);

}  // namespace moxel::core
