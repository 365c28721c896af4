#include "app/shell/command_handler.hpp"

#include <atomic>
#include <future>
#include <nlohmann/json.hpp>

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

std::pair<CommandResponder, std::future<CommandAnswer>> make_command_responder() {
  auto state = std::make_shared<CommandResponder::State>();
  auto answer = state->answer.get_future();
  return {CommandResponder(std::move(state)), std::move(answer)};
}

platform::IpcHandler serial_command_transport(platform::EventLoop& loop, std::shared_ptr<CommandHandler> handler) {
  return [&loop, handler](platform::IpcCall ipc) {
    auto [responder, answer] = make_command_responder();
    CommandCall call{std::move(ipc.command), std::move(ipc.body), std::move(ipc.headers)};
    loop.post([handler, call = std::move(call), respond = std::move(responder)]() mutable {
      const std::string name = call.name;
      if (!handler->handle(std::move(call), respond)) respond(CommandAnswer::not_found(name));
    });
    CommandAnswer reply = answer.get();
    return platform::IpcAnswer{reply.status, std::move(reply.json)};
  };
}

}  // namespace moxel::app
