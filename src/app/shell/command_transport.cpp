#include "app/shell/command_transport.hpp"

#include "image/posters.hpp"

namespace moxel::app {

std::map<std::string, std::size_t> raw_command_body_limits() {
  // The front end sends a poster as a JSON list of byte values, up to four characters a byte
  // ("255,"), so the largest poster the command takes needs that much body; a raw poster one byte
  // over its limit must still reach the command, which answers its own size sentence.
  constexpr std::size_t kPosterBody = image::kMaxPosterBytes * 4 + (std::size_t{64} << 10);
  // A saved video frame is at most 40 MiB.
  return {{"save_poster", kPosterBody}, {"save_video_frame", std::size_t{40} << 20}};
}

void set_command_body_limits(platform::LocalServerOptions& options) {
  options.command_body_limit = kCommandBodyLimit;
  options.raw_body_limits = raw_command_body_limits();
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
      const std::string name = call.name;
      if (!handler->handle(std::move(call), respond)) respond(CommandAnswer::not_found(name));
    });
    CommandAnswer reply = answer.get();
    return platform::IpcAnswer{reply.status, std::move(reply.json)};
  };
}

}  // namespace moxel::app
