// What every command body shares: the look-up of the services it uses, the reading of the named
// arguments with the front end's error texts, and the writing of the answer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "app/runtime/command_table.hpp"
#include "app/runtime/error_text.hpp"
#include "app/runtime/services.hpp"
#include "core/core_error.hpp"
#include "core/json_reader.hpp"
#include "core/json_record.hpp"
#include "core/json_writer.hpp"

namespace moxel::app {

namespace state_detail {
template <class U>
struct Use;
}  // namespace state_detail

// The input of a body that reads its call itself: none of the call is read as arguments, and the
// input only hands out the services the body's declaration names.
struct ReadsItsOwnCall {};

// One call's input. The first failure (a missing service, then arguments in reading order) is kept;
// every later read does nothing, so a body reads everything and then asks `failed()` once.
class CommandInput {
 public:
  CommandInput(const CommandCall& call, const Services& services);
  CommandInput(const CommandCall& call, const Services& services, ReadsItsOwnCall);
  ~CommandInput();
  CommandInput(const CommandInput&) = delete;
  CommandInput& operator=(const CommandInput&) = delete;

  template <class T>
  CommandInput& required(std::string_view key, T& out) {
    if (!error_ && !refuse_bytes(key) && !refuse_nul(key)) args_->required(key, out);
    return *this;
  }
  template <class T>
  CommandInput& optional(std::string_view key, std::optional<T>& out) {
    if (!error_ && !refuse_bytes(key) && !refuse_nul(key)) args_->optional(key, out);
    return *this;
  }

  // Reads a declared argument record (core/json_record.hpp): a std::optional field is optional,
  // any other required. Its failure answers only after a missing service that the body asks for
  // next, so that before set-up a command answers the state error, which the front end retries.
  template <class Args>
  void arguments(Args& args) {
    if (failed()) return;
    core::for_each_json_field(args, [this](std::string_view key, auto& value) {
      if constexpr (core::json_detail::is_optional<std::remove_cvref_t<decltype(value)>>::value)
        this->optional(key, value);
      else this->required(key, value);
    });
    if (failed()) set_argument_failure_aside();
  }

  // Reads a declared record as `arguments` does, for a command that answers whatever it is sent: a
  // record that cannot be read is taken as its defaults and fails nothing.
  template <class Args>
  void arguments_or_defaults(Args& args) {
    if (failed()) return;
    arguments(args);
    if (!argument_failure_) return;
    argument_failure_.reset();
    args = Args{};
  }

  // The call itself, for the declarations that hand on its headers or its raw body.
  const CommandCall& call() const { return call_; }

  bool failed() const { return failed_before_arguments() || argument_failure_.has_value(); }
  // The failure as the call's answer; only when `failed()`.
  CommandAnswer failure() const;

 private:
  // A body is handed the services its declaration names (state_command.hpp), which alone asks for
  // them here: a body cannot reach a service its declaration does not show.
  template <class U>
  friend struct state_detail::Use;

  // The service of type T; null, with the state error of its key kept, before it is provided.
  template <class T>
  std::shared_ptr<T> service() {
    if (failed_before_arguments()) return nullptr;
    auto found = services_.find<T>();
    if (!found) {
      error_ = state_error_text(service_key<T>(), call_.name);
      service_missing_ = true;
    }
    return found;
  }

  // The service of type T for a command that answers before set-up: null, with "still starting"
  // kept ahead of any other failure, before it is provided. Only the first missing service answers.
  template <class T>
  std::shared_ptr<T> service_or_starting() {
    auto found = services_.find<T>();
    if (!found && !service_missing_) {
      error_ = std::string(kStillStarting);
      service_missing_ = true;
    }
    return found;
  }

  // The service of type T without failing the call when it is missing.
  template <class T>
  std::shared_ptr<T> find() const {
    return services_.find<T>();
  }

  bool failed_before_arguments() const { return error_.has_value() || !args_->ok(); }
  void set_argument_failure_aside();

  bool refuse_bytes(std::string_view key);
  // A text holding NUL would be cut short where it becomes a path or a name: refused whole.
  bool refuse_nul(std::string_view key);

  const CommandCall& call_;
  const Services& services_;
  std::optional<core::JsonDocument> document_;
  std::unique_ptr<core::CommandArgs> args_;
  bool raw_body_ = false;
  std::optional<std::string> error_;
  bool service_missing_ = false;                 // error_ holds a missing service's answer
  std::optional<std::string> argument_failure_;  // the answer text of a declared record's read
};

// A body arrives as raw bytes, not as a JSON object, when its content type says so.
bool is_raw_body(const CommandCall& call);
// The request header `name` as a decimal number with an optional leading "+"; none when it is
// absent or holds anything else.
std::optional<std::uint64_t> header_number(const CommandCall& call, std::string_view name);

// How many ids a call names, as the undo labels count them.
inline std::int64_t count_of(const std::vector<std::int64_t>& ids) { return static_cast<std::int64_t>(ids.size()); }

// The paging of lists: offset 0 unless above 0; limit 60 unless given, then 1 to `most`.
std::int64_t page_offset(const std::optional<std::int64_t>& offset);
std::int64_t page_limit(const std::optional<std::int64_t>& limit, std::int64_t most);

template <class T>
CommandAnswer answer_value(const T& value) {
  core::JsonWriter w;
  core::write_value(w, value);
  return CommandAnswer::result(w.take());
}
inline CommandAnswer answer_null() { return CommandAnswer::result("null"); }
// A CoreError answers as its user sentence.
CommandAnswer answer_error(const core::CoreError& error);
// Or, for the commands that answer a failure in its technical form, as its display text.
CommandAnswer answer_display(const core::CoreError& error);
CommandAnswer answer_status(const core::Status& status);
template <class T>
CommandAnswer answer_result(const core::Result<T>& result) {
  if (!result) return answer_error(result.error());
  return answer_value(*result);
}
// An asynchronous body that did not complete: the text naming its task ("task 7 panicked with
// message \"…\"", "task 7 panicked", "task 7 was cancelled"), answered in the command's form (a
// sentence command answers the `Db` sentence, whose detail the text is).
std::string task_panicked_text(std::uint64_t task, std::optional<std::string_view> message);
std::string task_cancelled_text(std::uint64_t task);
CommandAnswer answer_abnormal_end(ErrorForm form, const std::string& task_text);

}  // namespace moxel::app
