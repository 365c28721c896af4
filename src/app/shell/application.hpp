// The whole life of the process: what kind of run this is, the single-instance guard, the local
// server, the main window, set-up and the event loop.
#pragma once

#include <string>
#include <vector>

#include "app/shell/data_folder.hpp"

namespace moxel::app {

// The program's exit code. `argv` is the whole command line, the program's path first.
int run_application(const std::vector<std::string>& argv, const EnvLookup& env);

}  // namespace moxel::app
