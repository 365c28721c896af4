/*
 * Joins the server's threads to the event loop: a call is checked on the server thread, run on the
 * loop, and its answer comes back through a future.
 */
#include "app/shell/command_transport.hpp"

#include "app/dispatch/command_catalogue.hpp"

namespace moxel::app {

void set_command_body_limits(platform::LocalServerOptions& options) {
  options.command_body_limit = kCommandBodyLimit;
  options.raw_body_limits = dispatch::catalogue_table().body_limits();
}

platform::IpcHandler serial_command_transport(platform::EventLoop& loop,
                                              const std::shared_ptr<CommandHandler>& handler) {
  return [&loop, handler](platform::IpcCall ipc) {
    auto [responder, answer] = make_command_responder();
    CommandCall call{std::move(ipc.command), std::move(ipc.body), std::move(ipc.headers)};
    // Checked here, once for every command, so that none acts on a body it cannot read.
    if (auto refused = refuse_argument_body(call)) {
      CommandAnswer refusal = CommandAnswer::error(*refused);
      return platform::IpcAnswer{refusal.status, std::move(refusal.json)};
    }
    loop.post([handler, call = std::move(call), respond = std::move(responder)]() mutable {
      // Copied first, because the move into `handle` may empty `call` before the 404 needs the
      // name.
      const std::string name = call.name;
      if (!handler->handle(std::move(call), respond)) respond(CommandAnswer::not_found(name));
    });
    // Blocks until a responder is used; if every copy is dropped unused, their shared state's
    // destructor answers 400, so the wait still ends.
    CommandAnswer reply = answer.get();
    return platform::IpcAnswer{reply.status, std::move(reply.json)};
  };
}

}  // namespace moxel::app
