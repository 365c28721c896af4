#include "app/shell/command_handler.hpp"

#include <atomic>
#include <future>
#include <nlohmann/json.hpp>

#include "core/json_reader.hpp"
#include "image/posters.hpp"

namespace moxel::app {

struct CommandResponder::State {
  std::promise<CommandAnswer> answer;
  std::atomic<bool> answered{false};

  ~State() {
    if (!answered.exchange(true))
      answer.set_value(CommandAnswer::error("The command ended without an answer."));
  }
};

void CommandResponder::operator()(CommandAnswer answer) const {
  if (!state_->answered.exchange(true)) state_->answer.set_value(std::move(answer));
}

CommandAnswer CommandAnswer::error(std::string_view sentence) {
  return {400, nlohmann::json(std::string(sentence)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

CommandAnswer CommandAnswer::not_found(std::string_view name) {
  CommandAnswer answer = error("Command " + std::string(name) + " not found");
  answer.status = 404;
  return answer;
}

std::string state_error_text(std::string_view key, std::string_view command) {
  return "state not managed for field `" + std::string(key) + "` on command `" + std::string(command) +
         "`. You must call `.manage()` before using this command";
}

bool carries_raw_body(const CommandCall& call) {
  auto type = call.headers.find("content-type");
  return type != call.headers.end() && type->second.rfind("application/octet-stream", 0) == 0;
}

std::optional<std::string> refuse_argument_body(const CommandCall& call) {
  if (call.body.empty() || carries_raw_body(call)) return std::nullopt;
  auto checked = core::check_argument_text(call.body);
  if (checked.ok()) return std::nullopt;
  return checked.error().detail();
}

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

std::pair<CommandResponder, std::future<CommandAnswer>> make_command_responder() {
  auto state = std::make_shared<CommandResponder::State>();
  auto answer = state->answer.get_future();
  return {CommandResponder(std::move(state)), std::move(answer)};
}

platform::IpcHandler serial_command_transport(platform::EventLoop& loop, std::shared_ptr<CommandHandler> handler) {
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
