// The shell's open dialog as the front end reaches it: the command `open_dialog` with
// {directory?: bool, title?: text, defaultPath?: text, filterName?: text, extensions?: texts},
// answering the path chosen, or null when the user cancelled. The import and export tools and the
// folder choices of the first run and of Browse all open it.
#pragma once

#include <memory>
#include <string_view>

#include "app/shell/command_handler.hpp"
#include "platform/file_chooser.hpp"

namespace moxel::app {

inline constexpr std::string_view kOpenDialogCommand = "open_dialog";

// Knows `open_dialog` only; the chooser is asked on the event-loop thread and the call is answered
// when the user closes the dialog.
std::shared_ptr<CommandHandler> make_open_dialog_command(std::shared_ptr<platform::FileChooser> chooser);

}  // namespace moxel::app
