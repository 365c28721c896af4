/*
 * Reads one call's named arguments for a command body and shapes its failures into answers. The
 * constructor parses the body once, and the reads then go through args_. A failure may sit in
 * error_, in args_ or, set aside, in argument_failure_; failure() picks which one answers. The
 * free functions bound the paging and word the errors of tasks and results.
 */
#include "app/runtime/command_input.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/text.hpp"

namespace moxel::app {

namespace {

// Lives until the program ends, so it outlasts any CommandArgs made from it.
const nlohmann::ordered_json& empty_object() {
  static const nlohmann::ordered_json kEmpty = nlohmann::ordered_json::object();
  return kEmpty;
}

}  // namespace

bool is_raw_body(const CommandCall& call) { return carries_raw_body(call); }

std::optional<std::uint64_t> header_number(const CommandCall& call, std::string_view name) {
  auto found = call.headers.find(std::string(name));
  if (found == call.headers.end()) return std::nullopt;
  return core::parse_plus_decimal(found->second);
}

CommandInput::CommandInput(const CommandCall& call, const Services& services)
    : call_(call), services_(services), raw_body_(is_raw_body(call)) {
  if (!raw_body_ && !call.body.empty()) {
    // The transport refuses a body that cannot be read before any command sees it; one handed over
    // some other way is refused here in the same words.
    auto parsed = core::JsonDocument::parse_arguments(call.body);
    if (parsed) {
      document_.emplace(std::move(*parsed));
    } else {
      // The parse gives no reason here, so a second check supplies the sentence, with a fixed one
      // in case that check finds nothing wrong.
      auto checked = core::check_argument_text(call.body);
      error_ = checked.ok() ? std::string("The request was not valid JSON.") : checked.error().detail();
    }
  }
  // Made even after a failed parse, since failed() reads args_ without a null check.
  if (document_) args_ = std::make_unique<core::CommandArgs>(call.name, *document_);
  else args_ = std::make_unique<core::CommandArgs>(call.name, empty_object());
}

// The body is not parsed, so a malformed one is no failure here.
CommandInput::CommandInput(const CommandCall& call, const Services& services, ReadsItsOwnCall)
    : call_(call),
      services_(services),
      args_(std::make_unique<core::CommandArgs>(call.name, empty_object())),
      raw_body_(is_raw_body(call)) {}

CommandInput::~CommandInput() = default;

// With a raw body, even an optional key is refused, rather than taken as absent.
bool CommandInput::refuse_bytes(std::string_view key) {
  if (!raw_body_) return false;
  error_ = "invalid args `" + std::string(key) + "` for command `" + call_.name + "`: command " + call_.name +
           " expected a value for key " + std::string(key) + " but the IPC call used a bytes payload";
  return true;
}

// A missing key passes, and is left for the reader to judge.
bool CommandInput::refuse_nul(std::string_view key) {
  if (!document_) return false;
  auto member = document_->root().member(key);
  if (!member || !core::holds_nul_text(member->first)) return false;
  error_ = "invalid args `" + std::string(key) + "` for command `" + call_.name +
           "`: a text holds a NUL character, which no path or name may hold";
  return true;
}

// The text must be taken before the reset, as failure() reads error_ and args_. With both renewed,
// service() looks up again, and a missing service can answer ahead of the kept text.
void CommandInput::set_argument_failure_aside() {
  argument_failure_ = failure().json;
  error_.reset();
  if (document_) args_ = std::make_unique<core::CommandArgs>(call_.name, *document_);
  else args_ = std::make_unique<core::CommandArgs>(call_.name, empty_object());
}

CommandAnswer CommandInput::failure() const {
  if (error_) return CommandAnswer::error(*error_);
  if (args_->ok() && argument_failure_) return CommandAnswer{400, *argument_failure_};
  std::string text = args_->error().value_or(std::string());
  // The reader gives a missing key as the bare detail; the front end gets it inside the frame.
  const std::string missing = "command " + call_.name + " missing required key ";
  // For command "find" and key "plan", "command find missing required key plan" becomes "invalid
  // args `plan` for command `find`: command find missing required key plan".
  if (text.rfind(missing, 0) == 0) {
    const std::string key = text.substr(missing.size());
    text = "invalid args `" + key + "` for command `" + call_.name + "`: " + text;
  }
  return CommandAnswer::error(text);
}

std::int64_t page_offset(const std::optional<std::int64_t>& offset) { return offset && *offset > 0 ? *offset : 0; }

// With most = 200, no limit gives 60, -5 gives 1 and 500 gives 200. The caller must pass a most of
// at least 1, as a lower one would be returned as is.
std::int64_t page_limit(const std::optional<std::int64_t>& limit, std::int64_t most) {
  const std::int64_t given = limit.value_or(60);
  return given <= 0 ? 1 : std::min(given, most);
}

CommandAnswer answer_error(const core::CoreError& error) { return CommandAnswer::error(core::user_message(error)); }

// The message is written as a JSON string, so quotes and line breaks in it come out escaped.
std::string task_panicked_text(std::uint64_t task, std::optional<std::string_view> message) {
  std::string text = "task " + std::to_string(task) + " panicked";
  if (message)
    text += " with message " +
            nlohmann::json(std::string(*message)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return text;
}

std::string task_cancelled_text(std::uint64_t task) { return "task " + std::to_string(task) + " was cancelled"; }

// Text answers the bare task text; any other form wraps it as a database error first, so the user
// sentence frames it.
CommandAnswer answer_abnormal_end(ErrorForm form, const std::string& task_text) {
  if (form == ErrorForm::Text) return CommandAnswer::error(task_text);
  return answer_error(core::CoreError::db(task_text));
}

CommandAnswer answer_display(const core::CoreError& error) { return CommandAnswer::error(core::error_display(error)); }

// Success carries no value, and answers null so that the reply is still valid JSON.
CommandAnswer answer_status(const core::Status& status) {
  if (!status) return answer_error(status.error());
  return answer_null();
}

}  // namespace moxel::app
