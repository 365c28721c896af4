// A fixed point for tests that kill the program while one of its temporaries is on disk.
#pragma once

#include <filesystem>

namespace moxel::core {

// The variable that turns the pause on: folders separated by ':'.
inline constexpr const char* kPauseBeforePublishingVariable = "MOXEL_PAUSE_BEFORE_PUBLISHING";

// When MOXEL_PAUSE_BEFORE_PUBLISHING lists folders, a temporary of ours (".moxel-….part") in one of
// them or below stops the whole program with SIGSTOP just before it takes its final name, after a
// log line that names it. A test waiting for the stop then knows a written temporary is there,
// however fast or slow the machine is; without the variable this does nothing.
void pause_before_publishing(const std::filesystem::path& temporary);

}  // namespace moxel::core
