/*
 * Ties each command call to a future that receives one answer, and builds the error answers and
 * the check of argument bodies. The responder's copies share one State; the first call, or else
 * the end of the last copy, fills the future.
 */
#include "app/runtime/command_call.hpp"

#include <atomic>

#include <nlohmann/json.hpp>

#include "core/json_reader.hpp"
#include "core/start_note.hpp"

namespace moxel::app {

// A promise throws when set twice; the atomic exchange lets one thread alone set it.
struct CommandResponder::State {
  std::promise<CommandAnswer> answer;
  std::atomic<bool> answered{false};

  ~State() {
    if (!answered.exchange(true)) answer.set_value(CommandAnswer::error("The command ended without an answer."));
  }
};

void CommandResponder::operator()(CommandAnswer answer) const {
  if (!state_->answered.exchange(true)) state_->answer.set_value(std::move(answer));
}

std::pair<CommandResponder, std::future<CommandAnswer>> make_command_responder() {
  auto state = std::make_shared<CommandResponder::State>();
  auto answer = state->answer.get_future();
  return {CommandResponder(std::move(state)), std::move(answer)};
}

CommandAnswer CommandAnswer::error(std::string_view sentence) {
  // Bytes that are not valid UTF-8 are replaced, where the default would throw.
  return {400, nlohmann::json(std::string(sentence)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

CommandAnswer CommandAnswer::not_found(std::string_view name) {
  CommandAnswer answer = error("Command " + std::string(name) + " not found");
  answer.status = 404;
  return answer;
}

std::string state_error_text(std::string_view key, std::string_view command) {
  // While the start updates the library, the page that waits says so.
  const std::string second = core::start_note().value_or("You must call `.manage()` before using this command");
  // The front end's retry looks for the opening words, so they must stay.
  return "state not managed for field `" + std::string(key) + "` on command `" + std::string(command) + "`. " + second;
}

bool carries_raw_body(const CommandCall& call) {
  auto type = call.headers.find("content-type");
  // Only the start is compared, so a type followed by parameters still counts as raw.
  return type != call.headers.end() && type->second.rfind("application/octet-stream", 0) == 0;
}

std::optional<std::string> refuse_argument_body(const CommandCall& call) {
  if (call.body.empty() || carries_raw_body(call)) return std::nullopt;
  auto checked = core::check_argument_text(call.body);
  if (checked.ok()) return std::nullopt;
  return checked.error().detail();
}

}  // namespace moxel::app
