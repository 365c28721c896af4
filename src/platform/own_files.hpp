// Files that belong to Moxel itself (a stand-in's state, an autostart entry, a timer unit), which
// are meant to be written over each time.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/core_error.hpp"

namespace moxel::platform {

// Writes `content` to a fresh temporary beside `path` (never following a link) and renames it over
// `path`, so a reader sees the old file or the new one, never half of it. Makes missing folders.
core::Status replace_own_file(const std::filesystem::path& path, std::string_view content);

}  // namespace moxel::platform
