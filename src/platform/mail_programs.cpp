/*
 * Hands a composed message or a saved draft to the desktop's mail program by running the xdg
 * command-line tools as child programs, or records the request in a log instead. On the desktop
 * route, xdg-mime is asked first whether a handler is set, and without one the answer is NoClient
 * before any other program starts. The exit status of the second program, or its still running at
 * the time limit, then decides between Opened, NoClient and an error. make_mail_programs picks the
 * route once, when it builds the object.
 */
#include "platform/mail_programs.hpp"

#include <chrono>
#include <string_view>

#include "core/environment.hpp"
#include "core/text.hpp"
#include "platform/child_programs.hpp"

namespace moxel::platform {
namespace {

using namespace std::chrono_literals;

// The separator depends on the text so far, not on the position: {"a", "b"} gives "a, b", and an
// empty list gives an empty string.
std::string joined_addresses(const std::vector<std::string>& to) {
  std::string text;
  for (const auto& address : to) text += (text.empty() ? "" : ", ") + address;
  return text;
}

ProgramRun program_run(std::vector<std::string> arguments, std::chrono::milliseconds limit,
                       AtTimeLimit at_limit = AtTimeLimit::Stop) {
  ProgramRun run;
  run.arguments = std::move(arguments);
  run.time_limit = limit;
  run.at_time_limit = at_limit;
  return run;
}

// A successful run is not enough: xdg-mime can end well and print nothing when no default is set,
// so blank output counts as no handler. A run that returns an error counts as none too.
bool handler_registered(const std::string& mime_type) {
  auto outcome = run_program(program_run({"xdg-mime", "query", "default", mime_type}, 5s));
  return outcome.ok() && outcome->succeeded() && !core::trim_unicode_space(outcome->output).empty();
}

class XdgMailPrograms final : public MailPrograms {
 public:
  core::Result<ComposeOutcome> compose(const ComposedMail& mail) override {
    if (!handler_registered("x-scheme-handler/mailto")) return ComposeOutcome::NoClient;
    // Every text is the value of its option, so none can pass for an option of its own; xdg-email
    // refuses an option with an empty value, so empty ones are left out.
    std::vector<std::string> arguments{"xdg-email", "--utf8"};
    const auto add = [&arguments](const char* option, const std::string& value) {
      if (value.empty()) return;
      arguments.push_back(option);
      arguments.push_back(value);
    };
    for (const auto& address : mail.to) add("--to", address);
    add("--subject", mail.subject);
    add("--body", mail.body);
    for (const auto& file : mail.attachments) add("--attach", file.string());
    // The command may last as long as the mail program it started, so at 20 seconds it is left
    // alone rather than stopped, and a run still going then counts as Opened below.
    auto outcome = run_program(program_run(std::move(arguments), 20s, AtTimeLimit::Leave));
    if (!outcome.ok()) {
      // When the program to run is not found, the caller gets the same answer as for a missing
      // mail client and can try another way; other errors are passed on.
      if (outcome.error().kind() == core::ErrorKind::NotFound) return ComposeOutcome::NoClient;
      return std::move(outcome).error();
    }
    if (outcome->left_running || outcome->exit_code == 0) return ComposeOutcome::Opened;
    // xdg-email's exit code 3 is "a required tool could not be found", 4 "the action failed".
    if (outcome->exit_code == 3) return ComposeOutcome::NoClient;
    // What the program wrote to its error output ends the message after a colon; when that is
    // blank, the sentence closes with a full stop.
    const std::string said(core::trim_unicode_space(outcome->errors));
    return core::CoreError::invalid("Your email program could not make the message" +
                                    (said.empty() ? std::string(".") : ": " + said));
  }

  core::Result<ComposeOutcome> open_draft(const std::filesystem::path& draft) override {
    if (!handler_registered("message/rfc822")) return ComposeOutcome::NoClient;
    auto outcome = run_program(program_run({"xdg-open", draft.string()}, 10s, AtTimeLimit::Leave));
    if (!outcome.ok()) return std::move(outcome).error();
    if (outcome->left_running || outcome->exit_code == 0) return ComposeOutcome::Opened;
    return core::CoreError::invalid("Your email program could not open the message.");
  }
};

}  // namespace

// Compares whole pieces between commas, with no trimming. For "compose,draft" and the way "draft",
// the first piece is "compose", the prefix up to and including the comma is dropped, and "draft"
// then matches as the last piece, where find gives npos and substr takes the rest.
bool RecordingMailPrograms::works(std::string_view way) const {
  std::string_view rest = working_;
  while (!rest.empty()) {
    const auto end = rest.find(',');
    if (rest.substr(0, end) == way) return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

core::Result<ComposeOutcome> RecordingMailPrograms::compose(const ComposedMail& mail) {
  std::vector<std::string> arguments{joined_addresses(mail.to), mail.subject, mail.body};
  for (const auto& file : mail.attachments) arguments.push_back(file.string());
  // A way that is switched off leaves no record, so a log entry means that the call answered
  // Opened.
  if (!works("compose")) return ComposeOutcome::NoClient;
  if (log_) log_->record("mail", "compose", std::move(arguments));
  return ComposeOutcome::Opened;
}

core::Result<ComposeOutcome> RecordingMailPrograms::open_draft(const std::filesystem::path& draft) {
  if (!works("draft")) return ComposeOutcome::NoClient;
  if (log_) log_->record("mail", "open-draft", {draft.string()});
  return ComposeOutcome::Opened;
}

std::shared_ptr<MailPrograms> make_xdg_mail_programs() { return std::make_shared<XdgMailPrograms>(); }

std::shared_ptr<MailPrograms> make_mail_programs(std::shared_ptr<StandinLog> log) {
  if (standin_chosen("mail")) {
    return std::make_shared<RecordingMailPrograms>(
        std::move(log), core::env_value(core::kEnvStandinMailRoutes).value_or("compose,draft"));
  }
  return make_xdg_mail_programs();
}

}  // namespace moxel::platform
