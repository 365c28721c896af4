// Files that belong to Moxel itself (a stand-in's state, an autostart entry, a timer unit), which
// are meant to be written over each time.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/core_error.hpp"

namespace moxel::platform {

// Writes `content` to a fresh temporary beside `path` (never following a link) and renames it over
// `path`, so a reader sees the old file or the new one, never half of it. Makes missing folders.
core::Status replace_own_file(const std::filesystem::path& path, std::string_view content);

// The text of a short note of our own at `path`: only a regular file, reached without following a
// link and without waiting, of at most `most_bytes`. None otherwise (missing, something else in
// its place, too long), so that whatever stands there can neither hold the reader nor fill its
// memory.
std::optional<std::string> read_own_note(const std::filesystem::path& path, std::size_t most_bytes);

}  // namespace moxel::platform
