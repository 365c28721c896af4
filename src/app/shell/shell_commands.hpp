// The commands the shell answers itself until the command dispatch takes over the handler.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "app/shell/command_handler.hpp"
#include "app/shell/events.hpp"

namespace moxel::app {

// Answers `emit` (the front end's window-to-window events, relayed to every window: the body is
// {"event": name, "payload": any JSON}), `app_version` (the program's version text) and
// `known_folder` ({"which": "pictures" or "documents"}: the user's folder of that kind when it is
// there, else null); knows no other name.
std::shared_ptr<CommandHandler> make_shell_commands(std::shared_ptr<EventSink> events);

// The names that handler answers: "app_version", "emit" and "known_folder".
std::span<const std::string_view> shell_command_names();

// The program's version text, as `app_version` answers it and `moxel --version` prints it.
std::string app_version_text();

// Event names travel in the stream's framing, so only lower-case words joined by hyphens pass.
bool is_event_name(std::string_view name);

}  // namespace moxel::app
