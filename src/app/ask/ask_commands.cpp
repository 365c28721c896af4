// The assistant's two commands: a question and a feedback note, each carried to the question
// service as the front end wrote it. A failed exchange is a status in the reply, never an error.
#include <string>

#include "app/runtime/shared_services.hpp"
#include "app/ask/ask_client.hpp"
#include "app/runtime/command_input.hpp"

namespace moxel::app {

namespace {

struct AskInput {
  std::string install_id;
  std::string body;
};

std::optional<CommandAnswer> read_ask_input(CommandInput& in, AskInput& out) {
  in.required("installId", out.install_id).required("body", out.body);
  if (in.failed()) return in.failure();
  return std::nullopt;
}

// The question waits for set-up like the other state commands; a feedback note goes at any time,
// to the built-in address or its test stand-in until the library's setting can be read.
CommandAnswer ask_moxel(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  AskInput input;
  if (auto failure = read_ask_input(in, input)) return *failure;
  return answer_value(
      post_ask_request(ask_http_client(), ask_endpoint(state->library.get()), input.install_id, input.body));
}

CommandAnswer ask_feedback(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  AskInput input;
  if (auto failure = read_ask_input(in, input)) return *failure;
  auto state = slot.find<const SharedServices>();
  auto address = feedback_address(ask_endpoint(state ? state->library.get() : nullptr));
  if (!address) return answer_value(AskReply{-1, ""});
  return answer_value(post_ask_request(ask_http_client(), *address, input.install_id, input.body));
}

}  // namespace

void add_ask_commands(CommandTable& table) {
  using enum CommandClass;
  using enum StateNeed;
  table.add("ask_moxel", Async, ReadsState, ErrorForm::Text, ask_moxel);
  table.add("ask_feedback", Async, NoState, ErrorForm::Text, ask_feedback);
}

}  // namespace moxel::app
