// Where the command handler and the media routes are put together: the shell's own services go
// into the run's registry before the server starts, the catalogue answers every command, and each
// picture, tile and mosaic module sets its route.
#include "app/shell/shell_context.hpp"

#include "app/dispatch/command_dispatch.hpp"
#include "app/edits/edit_preview_route.hpp"
#include "app/folders/folder_suggestions.hpp"
#include "app/folders/open_dialog.hpp"
#include "app/mosaic/mosaic_route.hpp"
#include "app/saver/saver_run.hpp"
#include "app/media/face_routes.hpp"
#include "app/media/media_routes.hpp"
#include "app/media/tile_route.hpp"
#include "app/windows/window_commands.hpp"

namespace moxel::app {

void provide_shell_services(const ShellContext& shell) {
  Services& services = *shell.services;
  services.provide<EventSink>(shell.events);
  services.provide<FolderSearches>(shell.folder_searches);
  // `quit_app` ends any run, not only the screen saver's: the saver window and a front end that
  // offers to close both ask for it.
  services.provide<SaverControls>(std::make_shared<SaverControls>(SaverControls{shell.data_dir, shell.quit}));
  if (shell.file_chooser) services.provide<OpenDialog>(std::make_shared<OpenDialog>(OpenDialog{shell.file_chooser}));
  if (shell.windows) {
    auto windows = std::make_shared<WindowService>();
    windows->windows = shell.windows;
    platform::EventLoop* loop = shell.loop;
    windows->post = [loop](std::function<void()> task) { loop->post(std::move(task)); };
    windows->menu_bar = shell.window_menu;
    services.provide<WindowService>(std::move(windows));
  }
}

std::shared_ptr<CommandHandler> make_command_handler(const ShellContext& shell) {
  return dispatch::make_dispatch_handler(*shell.services);
}

MediaRoutes make_media_routes(const ShellContext&) {
  MediaRoutes routes;
  add_picture_routes(routes);
  add_face_route(routes);
  add_edit_route(routes);
  add_tile_route(routes);
  add_mosaic_route(routes);
  return routes;
}

}  // namespace moxel::app
