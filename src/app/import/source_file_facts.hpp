// What the read of an import source learns of one of its files.
#pragma once

#include <filesystem>

#include "index/imports/source_scan.hpp"

namespace moxel::app {

// The file's facts with no taken time chosen yet: the camera's date is kept apart, for the keep to
// date the file by.
index::SourceFileFacts read_source_file(const std::filesystem::path& path, bool is_video);

}  // namespace moxel::app
