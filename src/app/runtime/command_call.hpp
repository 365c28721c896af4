// How commands reach the back end: every call of POST /ipc/{command} is handed to one
// CommandHandler on the event-loop thread, one call at a time. A handler answers through the
// responder, at once or later from another thread (asynchronous commands answer from their pool).
#pragma once

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/local_server.hpp"

namespace moxel::app {

struct CommandCall {
  std::string name;
  std::string body;             // the JSON object of named arguments (camelCase keys), or the raw bytes
  platform::HeaderMap headers;  // lower-case names: "x-video-id", "x-frame-ms", …
};

struct CommandAnswer {
  int status = 200;
  std::string json;

  static CommandAnswer result(std::string json) { return {200, std::move(json)}; }
  // The sentence for the user, sent as one JSON string.
  static CommandAnswer error(std::string_view sentence);
  // "Command {name} not found".
  static CommandAnswer not_found(std::string_view name);
};

// A body arrives as raw bytes, not as a JSON object, when its content type says so.
bool carries_raw_body(const CommandCall& call);

// The sentence that refuses a body that is not arguments (not valid JSON, nested too deep, not an
// object); none for raw bytes, an empty body (no arguments) and a readable object.
std::optional<std::string> refuse_argument_body(const CommandCall& call);

// Takes exactly one answer, on any thread. Dropped without one, it answers an error.
class CommandResponder {
 public:
  struct State;
  explicit CommandResponder(std::shared_ptr<State> state) : state_(std::move(state)) {}
  void operator()(CommandAnswer answer) const;

 private:
  std::shared_ptr<State> state_;
};

// A responder and the future its one answer goes to.
std::pair<CommandResponder, std::future<CommandAnswer>> make_command_responder();

class CommandHandler {
 public:
  virtual ~CommandHandler() = default;
  // Runs on the event-loop thread. Returns false, without answering, for a name it does not know;
  // the shell then answers "Command {name} not found".
  virtual bool handle(CommandCall call, CommandResponder respond) = 0;
};

// The failure of a command that needs a service before set-up has provided it. The front end
// retries a call whose error holds "state not managed".
std::string state_error_text(std::string_view key, std::string_view command);

}  // namespace moxel::app
