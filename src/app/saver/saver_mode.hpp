// Whether this process runs as the screen saver. The answer comes from the process's own command
// line each time it is asked, so it holds before set-up has run and needs no state.
#pragma once

#include <string>
#include <vector>

namespace moxel::app {

// True only for the running saver (switch "s"); preview, configure, none and a command line that
// cannot be read give false.
bool saver_mode_of(const std::vector<std::string>& argv);
// The process's arguments, its program first; empty when they cannot be read.
std::vector<std::string> process_arguments();
bool is_saver_mode();

}  // namespace moxel::app
