// A fixed point for tests that call the program while one of its jobs is known to be under way.
#pragma once

#include <atomic>
#include <string_view>

namespace moxel::core {

// The variable that holds the read of an import source: a file's path.
inline constexpr const char* kHoldSourceReadVariable = "MOXEL_HOLD_SOURCE_READ";

// When `variable` names a file that is there, the calling job logs a line that names `what` and
// the file, then waits until the file is gone or `stop` is asked. The rest of the program goes on
// answering meanwhile, so a test can call it while the job is certainly half done, however fast or
// slow the machine is; without the variable this does nothing.
void hold_while_file_is_there(const char* variable, std::string_view what, const std::atomic<bool>& stop);

}  // namespace moxel::core
