/*
 * Answers three commands: the program's version, the path of a known folder, and the sending of an
 * event. The handler picks the branch by the call's name and returns false for a name it does not
 * know, without having responded. A branch it takes responds once and then returns true.
 * Successful answers are JSON text, and an event's payload goes on to the shared event sink.
 */
#include "app/shell/shell_commands.hpp"

#include <filesystem>

#include <nlohmann/json.hpp>

#include "platform/known_folders.hpp"

#ifndef MOXEL_APP_VERSION
#define MOXEL_APP_VERSION "0.0.0"
#endif

namespace moxel::app {

std::string app_version_text() { return MOXEL_APP_VERSION; }

namespace {

constexpr std::string_view kAppVersion = "app_version";
constexpr std::string_view kEmit = "emit";
constexpr std::string_view kKnownFolder = "known_folder";
// A new command needs its name here as well as a branch in handle, since shell_command_names
// reports this list alone.
constexpr std::string_view kShellCommandNames[] = {kAppVersion, kEmit, kKnownFolder};

class ShellCommands final : public CommandHandler {
 public:
  explicit ShellCommands(std::shared_ptr<EventSink> events) : events_(std::move(events)) {}

  bool handle(CommandCall call, CommandResponder respond) override {
    if (call.name == kAppVersion) {
      respond(CommandAnswer::result(nlohmann::json(app_version_text()).dump()));
      return true;
    }
    if (call.name == kKnownFolder) {
      respond(known_folder(call.body));
      return true;
    }
    if (call.name != kEmit) return false;
    // The payload is copied and written out recursively: its depth must be bounded first.
    if (auto refused = refuse_argument_body(call)) {
      respond(CommandAnswer::error(*refused));
      return true;
    }
    respond(emit(call.body));
    return true;
  }

 private:
  // A folder the user has none of, or one not made yet, is not offered: a save there would fail.
  static CommandAnswer known_folder(const std::string& body) {
    // With exceptions off, malformed text gives a discarded value, which is no object; `which`
    // then stays null and the error below is the answer.
    nlohmann::json args = nlohmann::json::parse(body, nullptr, false);
    const nlohmann::json* which = args.is_object() && args.contains("which") ? &args["which"] : nullptr;
    if (!which || !which->is_string() || (*which != "pictures" && *which != "documents"))
      return CommandAnswer::error("Ask for the \"pictures\" or the \"documents\" folder.");
    const platform::KnownFolders known = platform::user_known_folders(platform::ask_xdg_user_dir);
    // This refers into `known`, which must stay alive while the folder is used.
    const std::optional<std::string>& folder = *which == "pictures" ? known.pictures : known.documents;
    // The error code keeps is_directory from throwing; a path that cannot be examined counts as no
    // folder and is answered with null.
    std::error_code ec;
    if (!folder || !std::filesystem::is_directory(*folder, ec)) return CommandAnswer::result("null");
    return CommandAnswer::result(nlohmann::json(*folder).dump());
  }

  CommandAnswer emit(const std::string& body) {
    nlohmann::json args = nlohmann::json::parse(body, nullptr, false);
    if (args.is_discarded() || !args.is_object() || !args.contains("event") || !args["event"].is_string())
      return CommandAnswer::error("The event to send needs a name.");
    const std::string name = args["event"].get<std::string>();
    if (!is_event_name(name)) return CommandAnswer::error("\"" + name + "\" is not an event name.");
    // An event sent without a payload carries JSON null.
    nlohmann::json payload = args.contains("payload") ? args["payload"] : nlohmann::json(nullptr);
    // The replace handler writes U+FFFD for invalid UTF-8, where the default handler would throw.
    events_->emit(name, payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    return CommandAnswer::result("null");
  }

  std::shared_ptr<EventSink> events_;
};

}  // namespace

// Accepts 1 to 64 lowercase ASCII letters, digits and hyphens, with no hyphen at either end:
// "disk-full" and "a--b" pass, "Disk" and "-full" do not.
bool is_event_name(std::string_view name) {
  if (name.empty() || name.size() > 64 || name.front() == '-' || name.back() == '-') return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

// The span views a static array, so callers may keep it for the whole run.
std::span<const std::string_view> shell_command_names() { return kShellCommandNames; }

std::shared_ptr<CommandHandler> make_shell_commands(std::shared_ptr<EventSink> events) {
  return std::make_shared<ShellCommands>(std::move(events));
}

}  // namespace moxel::app
