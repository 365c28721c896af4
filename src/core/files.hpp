// File operations that never replace a file by accident.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "core/core_error.hpp"

namespace moxel::core {

// Creates a new empty file that did not exist before (no symbolic link followed), trying the names
// `name_for(0)`, `name_for(1)`, … in `folder` until one is free. Returns its path.
Result<std::filesystem::path> create_fresh_file(const std::filesystem::path& folder,
                                                const std::function<std::string(int attempt)>& name_for);

// Renames `from` to `to` unless `to` exists. Returns 0 or the errno value (EEXIST when taken).
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// The whole file as bytes, or the system's reason it cannot be read.
Result<std::string> read_file_bytes(const std::filesystem::path& path);

}  // namespace moxel::core
