// Log lines go to standard error, one whole line per call even when threads write at once.
#pragma once

#include <string_view>

namespace moxel::core {

void log_line(std::string_view line);

}  // namespace moxel::core
