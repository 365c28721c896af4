// The server side of commands: each call of POST /ipc/{command} is handed to the event loop, where
// the command handler takes it, and the server thread waits for its answer; and the body limits
// the server holds calls to.
#pragma once

#include <cstddef>
#include <memory>

#include "app/runtime/command_call.hpp"
#include "platform/event_loop.hpp"
#include "platform/local_server.hpp"

namespace moxel::app {

// The body limits of the server: commands' JSON arguments, and those the catalogue declares for
// the commands whose body carries a picture. They bound the transport only; a picture's own limit
// is the command's to check.
inline constexpr std::size_t kCommandBodyLimit = 4u << 20;
// Both limits into the server's options.
void set_command_body_limits(platform::LocalServerOptions& options);

platform::IpcHandler serial_command_transport(platform::EventLoop& loop,
                                              const std::shared_ptr<CommandHandler>& handler);

}  // namespace moxel::app
