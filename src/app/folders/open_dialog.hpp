// The open dialog as the front end reaches it: the command `open_dialog` with {directory?: bool,
// title?: text, defaultPath?: text, filterName?: text, extensions?: texts}, answering the path
// chosen, or null when the user cancelled. The import and export tools and the folder choices of
// the first run and of Browse all open it. It answers before set-up, as the windows are there.
#pragma once

#include <memory>
#include <string_view>

#include "platform/file_chooser.hpp"

namespace moxel::app {

// The run's dialog, which the shell provides. The chooser is asked on the event-loop thread and
// the call is answered when the user closes the dialog.
struct OpenDialog {
  static constexpr std::string_view kServiceKey = "dialog";
  std::shared_ptr<platform::FileChooser> chooser;
};

}  // namespace moxel::app
