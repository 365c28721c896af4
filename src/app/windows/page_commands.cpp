#include "app/windows/page_commands.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <tuple>

#include <nlohmann/json.hpp>

#include "app/runtime/declared_command.hpp"
#include "app/runtime/event_sink.hpp"
#include "platform/known_folders.hpp"
#include "core/shown_value.hpp"

#ifndef MOXEL_APP_VERSION
#define MOXEL_APP_VERSION "0.0.0"
#endif

namespace moxel::app {

std::string app_version_text() { return MOXEL_APP_VERSION; }

namespace {

// A folder the user has none of, or one not made yet, is not offered: a save there would fail.
CommandAnswer known_folder(const CommandCall& call, const Services&) {
  nlohmann::json args = nlohmann::json::parse(call.body, nullptr, false);
  const nlohmann::json* which = args.is_object() && args.contains("which") ? &args["which"] : nullptr;
  if (!which || !which->is_string() || (*which != "pictures" && *which != "documents"))
    return CommandAnswer::error("Ask for the \"pictures\" or the \"documents\" folder.");
  const platform::KnownFolders known = platform::user_known_folders(platform::ask_xdg_user_dir);
  const std::optional<std::string>& folder = *which == "pictures" ? known.pictures : known.documents;
  std::error_code ec;
  if (!folder || !std::filesystem::is_directory(*folder, ec)) return CommandAnswer::result("null");
  return CommandAnswer::result(nlohmann::json(*folder).dump());
}

CommandAnswer emit(const CommandCall& call, const Services& services) {
  // The payload is copied and written out recursively: its depth must be bounded first.
  if (auto refused = refuse_argument_body(call)) return CommandAnswer::error(*refused);
  auto found = services_of<EventSink>(services);
  if (!found) return CommandAnswer::error(state_error_text(service_key<EventSink>(), call.name));
  EventSink& events = *std::get<0>(*found);
  nlohmann::json args = nlohmann::json::parse(call.body, nullptr, false);
  if (args.is_discarded() || !args.is_object() || !args.contains("event") || !args["event"].is_string())
    return CommandAnswer::error("The event to send needs a name.");
  const std::string name = args["event"].get<std::string>();
  if (!is_event_name(name)) return CommandAnswer::error("\"" + core::shown_value(name) + "\" is not an event name.");
  nlohmann::json payload = args.contains("payload") ? args["payload"] : nlohmann::json(nullptr);
  relay_page_event(events, name, payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  return CommandAnswer::result("null");
}

// The page's commands read their calls themselves (a payload is relayed as it came, a refusal is
// worded here); the records say what they read, for the front end's types and the check of its calls.
struct KnownFolderArgs {
  std::string which;  // "pictures" or "documents"
  static constexpr auto json_fields() { return std::tuple{core::json_field("which", &KnownFolderArgs::which)}; }
};
struct EmitArgs {
  std::string event;
  std::optional<AnyJson> payload;
  static constexpr auto json_fields() {
    return std::tuple{core::json_field("event", &EmitArgs::event), core::json_field("payload", &EmitArgs::payload)};
  }
};

template <class Args, class Answer>
void declare_page_command(CommandTable& table, std::string_view name, CommandBody body) {
  declare_command_body<Args, Answer>(table, name, CommandClass::Sync, StateNeed::NoState, std::move(body));
}

}  // namespace

bool is_event_name(std::string_view name) {
  if (name.empty() || name.size() > 64 || name.front() == '-' || name.back() == '-') return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

void add_page_commands(CommandTable& table) {
  declare_page_command<NoArguments, std::string>(table, "app_version", [](const CommandCall&, const Services&) {
    return CommandAnswer::result(nlohmann::json(app_version_text()).dump());
  });
  declare_page_command<EmitArgs, void>(table, "emit", emit);
  declare_page_command<KnownFolderArgs, std::optional<std::string>>(table, "known_folder", known_folder);
}

}  // namespace moxel::app
