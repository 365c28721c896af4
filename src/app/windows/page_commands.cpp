#include "app/windows/page_commands.hpp"

#include <array>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <tuple>

#include <nlohmann/json.hpp>

#include "app/runtime/declared_command.hpp"
#include "app/runtime/state_command.hpp"
#include "app/runtime/event_sink.hpp"
#include "platform/known_folders.hpp"
#include "core/shown_value.hpp"

#ifndef MOXEL_APP_VERSION
#define MOXEL_APP_VERSION "0.0.0"
#endif

namespace moxel::app {

std::string app_version_text() { return MOXEL_APP_VERSION; }

namespace {

// The user's folders the page may ask for.
enum class KnownFolder : std::uint8_t { Pictures, Documents };  // "pictures", "documents"

std::span<const std::string_view> json_variants(KnownFolder) {
  static constexpr std::array<std::string_view, 2> kNames{"pictures", "documents"};
  return kNames;
}

std::string_view json_refusal(KnownFolder) { return "Ask for the \"pictures\" or the \"documents\" folder."; }

struct KnownFolderArgs {
  KnownFolder which = KnownFolder::Pictures;
  static constexpr auto json_fields() { return std::tuple{core::json_field("which", &KnownFolderArgs::which)}; }
};

// A folder the user has none of, or one not made yet, is not offered: a save there would fail.
CommandAnswer known_folder(CommandInput& in, const KnownFolderArgs& args) {
  if (in.failed()) return in.failure();
  const platform::KnownFolders known = platform::user_known_folders(platform::ask_xdg_user_dir);
  const std::optional<std::string>& folder = args.which == KnownFolder::Pictures ? known.pictures : known.documents;
  std::error_code ec;
  if (!folder || !std::filesystem::is_directory(*folder, ec)) return CommandAnswer::result("null");
  return CommandAnswer::result(nlohmann::json(*folder).dump());
}

CommandAnswer emit(EventSink& events, const CommandCall& call) {
  // The payload is copied and written out recursively: its depth must be bounded first.
  if (auto refused = refuse_argument_body(call)) return CommandAnswer::error(*refused);
  nlohmann::json args = nlohmann::json::parse(call.body, nullptr, false);
  if (args.is_discarded() || !args.is_object() || !args.contains("event") || !args["event"].is_string())
    return CommandAnswer::error("The event to send needs a name.");
  const std::string name = args["event"].get<std::string>();
  if (!is_event_name(name)) return CommandAnswer::error("\"" + core::shown_value(name) + "\" is not an event name.");
  nlohmann::json payload = args.contains("payload") ? args["payload"] : nlohmann::json(nullptr);
  relay_page_event(events, name, payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  return CommandAnswer::result("null");
}

// emit reads its call itself (a payload is relayed as it came, a refusal is worded here); the record
// says what it reads, for the front end's types and the check of its calls.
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
  declare_call_reading_command_using<EmitArgs, void, Shell<EventSink>>(table, "emit", CommandClass::Sync, emit);
  declare_command<KnownFolderArgs, std::optional<std::string>>(table, "known_folder", CommandClass::Sync,
                                                               StateNeed::NoState, known_folder);
}

}  // namespace moxel::app
