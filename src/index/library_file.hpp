// What the library's file must be before Moxel opens it: a file it may read and write, and, when
// it holds anything, an SQLite database whole to its last page. A start that finds otherwise ends
// with a sentence naming the file, before anything writes to it.
#pragma once

#include <filesystem>

#include "core/core_error.hpp"

namespace moxel::index {

// Nothing when the file is absent or fit to open; otherwise an `Invalid` error whose sentence
// names the file, says that nothing was changed and what the user can do.
core::Status check_library_file(const std::filesystem::path& file);

}  // namespace moxel::index
