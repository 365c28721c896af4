// The assistant's two commands: a question and a feedback note, each carried to the question
// service as the front end wrote it. A failed exchange is a status in the reply, never an error.
#include <string>

#include "app/runtime/state_services.hpp"
#include "app/ask/ask_client.hpp"
#include "app/runtime/state_command.hpp"

namespace moxel::app {

namespace {

struct AskArgs {
  std::string install_id;
  std::string body;
  static constexpr auto json_fields() {
    return std::tuple{core::json_field("installId", &AskArgs::install_id), core::json_field("body", &AskArgs::body)};
  }
};

// The question waits for set-up like the other state commands; a feedback note goes at any time,
// to the built-in address or its test stand-in until the library's setting can be read.
AskReply ask_moxel(const LibraryService& library, const AskArgs& args) {
  return post_ask_request(ask_http_client(), ask_endpoint(library.library.get()), args.install_id, args.body);
}

CommandAnswer ask_feedback(const std::shared_ptr<const LibraryService>& library, const AskArgs& args) {
  auto address = feedback_address(ask_endpoint(library ? library->library.get() : nullptr));
  if (!address) return answer_value(AskReply{-1, ""});
  return answer_value(post_ask_request(ask_http_client(), *address, args.install_id, args.body));
}

}  // namespace

void add_ask_commands(CommandTable& table) {
  declare_command_using<AskArgs, AskReply, const LibraryService>(
      table, "ask_moxel", async_waiting_on(OutsideService::Questions), ask_moxel, ErrorForm::Text);
  declare_command_using<AskArgs, AskReply, Optional<const LibraryService>>(
      table, "ask_feedback", async_waiting_on(OutsideService::Questions), ask_feedback, ErrorForm::Text);
}

}  // namespace moxel::app
