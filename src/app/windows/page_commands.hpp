// What every page of the front end asks of the program that hosts its window: `emit` (the front
// end's window-to-window events, relayed to every window: the body is {"event": name, "payload":
// any JSON}), `app_version` (the program's version text) and `known_folder` ({"which": "pictures"
// or "documents"}: the user's folder of that kind when it is there, else null). All three answer
// before set-up; `add_page_commands` declares them.
#pragma once

#include <string>
#include <string_view>

namespace moxel::app {

// The program's version text, as `app_version` answers it and `moxel --version` prints it.
std::string app_version_text();

// Event names travel in the stream's framing, so only lower-case words joined by hyphens pass.
bool is_event_name(std::string_view name);

}  // namespace moxel::app
