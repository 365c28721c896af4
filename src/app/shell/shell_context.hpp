// What the running shell hands the pieces it wires together: the command handler and the routes
// of the `moxel` scheme are made from this once, before the server starts.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "app/runtime/command_call.hpp"
#include "app/runtime/event_sink.hpp"
#include "app/runtime/services.hpp"
#include "app/runtime/media_route.hpp"
#include "platform/app_windows.hpp"
#include "platform/event_loop.hpp"
#include "platform/window_menu.hpp"
#include "platform/file_chooser.hpp"

namespace moxel::app {

class FolderSearches;

struct ShellContext {
  std::filesystem::path data_dir;
  std::shared_ptr<EventSink> events;
  Services* services = nullptr;                   // the shell's own from the start, the features' once set-up has run
  platform::EventLoop* loop = nullptr;            // the thread commands run on
  std::function<void()> raise_main_window;        // event-loop thread only
  std::function<void()> quit;                     // ends the run; any thread
  std::shared_ptr<platform::AppWindows> windows;  // null in a run without windows
  // The main window's menu bar, null while there is none; event-loop thread only.
  std::function<platform::WindowMenu*()> window_menu;
  std::shared_ptr<platform::FileChooser> file_chooser;  // the open dialog; null: none
  // The folder suggestions' searches, which run before set-up too; stopped at the end of the run.
  std::shared_ptr<FolderSearches> folder_searches;
};

// Puts the shell's own services into the run's registry: the event stream, the folder searches,
// the open dialog and the windows where the run has them.
void provide_shell_services(const ShellContext& shell);
// The handler every POST /ipc/{command} reaches.
std::shared_ptr<CommandHandler> make_command_handler(const ShellContext& shell);
// The routes of GET /moxel/...
MediaRoutes make_media_routes(const ShellContext& shell);

}  // namespace moxel::app
