// Where the command handler and the media routes are put together. The command dispatch plugs
// its handler in ahead of the shell's own commands; each picture, tile and mosaic module sets
// its route.
#include "app/shell/shell_context.hpp"
#include "app/edits/edit_preview_route.hpp"
#include "app/mosaic/mosaic_route.hpp"
#include "app/shell/face_routes.hpp"
#include "app/shell/media_routes.hpp"
#include "app/shell/tile_route.hpp"
#include "app/dispatch/command_dispatch.hpp"
#include "app/folders/first_run_commands.hpp"
#include "app/folders/open_dialog.hpp"
#include "app/shell/shell_commands.hpp"
#include "app/shell/window_commands.hpp"
#include "app/shell/window_menu_commands.hpp"

namespace moxel::app {

namespace {

class ChainedHandler final : public CommandHandler {
 public:
  ChainedHandler(std::shared_ptr<CommandHandler> first, std::shared_ptr<CommandHandler> second)
      : first_(std::move(first)), second_(std::move(second)) {}

  bool handle(CommandCall call, CommandResponder respond) override {
    // `first` gets a copy, so the call is whole for `second` when `first` declines it.
    if (first_->handle(call, respond)) return true;
    return second_->handle(std::move(call), std::move(respond));
  }

 private:
  std::shared_ptr<CommandHandler> first_, second_;
};

}  // namespace

std::shared_ptr<CommandHandler> chain_command_handlers(std::shared_ptr<CommandHandler> first,
                                                       std::shared_ptr<CommandHandler> second) {
  return std::make_shared<ChainedHandler>(std::move(first), std::move(second));
}

std::shared_ptr<CommandHandler> make_command_handler(const ShellContext& shell) {
  dispatch::WrapperTable windowed;
  if (shell.windows) {
    platform::EventLoop* loop = shell.loop;
    windowed = window_command_bodies(shell.windows, [loop](std::function<void()> task) { loop->post(std::move(task)); });
    windowed.emplace("set_window_menu", set_window_menu_body(shell.window_menu));
  }
  if (shell.events)
    for (auto& [name, body] : folder_search_bodies(shell.events, shell.folder_searches))
      windowed.insert_or_assign(name, std::move(body));
  std::shared_ptr<CommandHandler> shell_commands = make_shell_commands(shell.events);
  if (shell.file_chooser)
    shell_commands = chain_command_handlers(make_open_dialog_command(shell.file_chooser), std::move(shell_commands));
  return chain_command_handlers(dispatch::make_dispatch_handler(*shell.state_slot, 8, std::move(windowed)),
                                std::move(shell_commands));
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
