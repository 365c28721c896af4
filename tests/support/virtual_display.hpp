// The X server the window tests run on, through xvfb-run.
#pragma once

#include <string>

namespace moxel::testing {

// Without -noreset the server resets each time its last client leaves, and a client that connects
// during the reset is turned away: a program starting while a test polls the screen with short-lived
// clients would then find no display.
inline const std::string kVirtualScreenArguments = "-screen 0 1280x800x24 -noreset";

// The start of a shell command that runs the rest on a virtual screen of its own.
inline std::string on_virtual_screen() { return "xvfb-run -a -s '" + kVirtualScreenArguments + "' "; }

}  // namespace moxel::testing
