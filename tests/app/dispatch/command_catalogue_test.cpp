// The catalogue is put together from every feature's declarations; these tests find a command
// declared twice or moved to the wrong class. A command lost between features is found by the
// command wire check, which holds the catalogue to the front end's calls.
#include "app/dispatch/command_catalogue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatch/command_dispatch.hpp"
#include "app/shell/command_transport.hpp"

namespace moxel::app::dispatch {
namespace {

using enum CommandClass;
using enum StateNeed;

// The commands answered from the blocking pool, those the handler reads and answers itself, and
// those that answer before set-up; every other command is synchronous and reads the state. Which
// commands there are is held to the front end's calls by the command wire check (tests/wire).
constexpr std::array<std::string_view, 61> kAsync{
    "load_progress",
    "facet_counts",
    "open_viewer_window",
    "search_photos",
    "rename_person",
    "confirm_person",
    "assign_group",
    "new_person_from_faces",
    "split_group",
    "tidy_faces",
    "set_date_rules",
    "date_summary",
    "suggest_folders",
    "suggest_more",
    "move_faces",
    "place_for",
    "edit_save_copy",
    "save_collage",
    "mosaic_index",
    "mosaic_draft",
    "mosaic_build",
    "mosaic_save",
    "find_places",
    "find_prepare",
    "find_run",
    "cloud_state",
    "email_photos",
    "share_photos",
    "onedrive_connect",
    "onedrive_account",
    "get_share_link",
    "email_onedrive_link",
    "add_photos_library",
    "email_info",
    "ask_moxel",
    "ask_feedback",
    "copy_to_clipboard",
    "import_available",
    "import_sources",
    "import_zip_look",
    "import_zip_extract",
    "import_discard",
    "import_open",
    "import_close",
    "export_estimate",
    "undo",
    "redo",
    "tag_photos",
    "untag_photos",
    "tag_usage",
    "folder_states",
    "folder_relations",
    "send_test_email",
    "send_email",
    "list_bursts",
    "slideshow_photos",
    "set_desktop_picture",
    "set_lock_screen_picture",
    "os_status",
    "os_revert",
    "model_files_status",
};

constexpr std::array<std::string_view, 3> kHandler{
    "add_folder",
    "scan_folders",
    "set_network_rescan",
};

// Answered when the dialog closes, holding no thread meanwhile.
constexpr std::array<std::string_view, 1> kDeferred{"open_dialog"};

constexpr std::array<std::string_view, 42> kNoState{
    "open_viewer_window",
    "suggest_folders",
    "suggest_more",
    "is_debug_build",
    "build_info",
    "open_data_folder",
    "data_folder_path",
    "print_page",
    "collage_templates",
    "find_cancel",
    "onedrive_connected",
    "onedrive_connect",
    "onedrive_connect_stop",
    "onedrive_disconnect",
    "onedrive_account",
    "open_web_link",
    "stop_share_link",
    "photos_library_available",
    "ask_feedback",
    "get_effort",
    "perf_report",
    "perf_reset",
    "import_available",
    "import_sources",
    "import_zip_look",
    "import_zip_extract",
    "import_discard",
    "import_rescan",
    "import_close",
    "list_providers",
    "enter_full_screen",
    "list_screens",
    "leave_full_screen",
    "set_window_menu",
    "open_lock_screen_settings",
    "is_saver_mode",
    "saver_hold",
    "quit_app",
    "app_version",
    "emit",
    "known_folder",
    "open_dialog",
};

// "sync with state", "async without state", …
std::string form_of(CommandClass kind, bool reads_state) {
  const char* name = kind == Sync ? "sync" : kind == Async ? "async" : kind == Deferred ? "deferred" : "handler";
  return std::string(name) + (reads_state ? " with state" : " without state");
}

template <std::size_t N>
bool among(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(CommandCatalogueTest, EachCommandIsDeclaredOnceInItsClass) {
  EXPECT_EQ(catalogue_faults(), std::vector<std::string>{});
  std::set<std::string, std::less<>> declared;
  for (const CatalogueEntry& entry : command_catalogue()) {
    const bool first = declared.emplace(entry.name).second;
    EXPECT_TRUE(first) << entry.name << " is in the catalogue twice";
    EXPECT_TRUE(entry.kind == Deferred ? static_cast<bool>(entry.deferred) : static_cast<bool>(entry.body))
        << entry.name << " has no body";
    const CommandClass kind = among(kAsync, entry.name)      ? Async
                              : among(kHandler, entry.name)  ? Handler
                              : among(kDeferred, entry.name) ? Deferred
                                                             : Sync;
    EXPECT_EQ(form_of(entry.kind, entry.reads_state), form_of(kind, !among(kNoState, entry.name))) << entry.name;
  }
  for (auto names : {std::span<const std::string_view>(kAsync), std::span<const std::string_view>(kHandler),
                     std::span<const std::string_view>(kDeferred), std::span<const std::string_view>(kNoState)})
    for (std::string_view name : names) EXPECT_TRUE(declared.contains(name)) << "not a command: " << name;
}

TEST(CommandCatalogueTest, EveryNameIsFoundExactlyOnce) {
  const std::vector<std::string> built = command_names();
  for (const CatalogueEntry& entry : command_catalogue()) {
    const CatalogueEntry* found = find_command(entry.name);
    ASSERT_NE(found, nullptr) << entry.name;
    EXPECT_EQ(found->name, entry.name);
    EXPECT_EQ(std::count(built.begin(), built.end(), entry.name), 1) << entry.name;
  }
  EXPECT_EQ(find_command("undo_stat"), nullptr);
  EXPECT_EQ(find_command("Undo"), nullptr);
  EXPECT_EQ(find_command("undo "), nullptr);
}

// A declared state need is what the body does: before set-up, a command that needs the state
// answers the state error and one that does not answers without it. The one exception is
// `set_network_rescan`, whose managed value is the rescan interval under the key `auto`.
// A deferred body answers through its responder.
CommandAnswer answer_of(const CatalogueEntry& entry, const CommandCall& call, const Services& services) {
  if (entry.kind != Deferred) return entry.body(call, services);
  auto [respond, answer] = make_command_responder();
  entry.deferred(call, services, respond);
  return answer.get();
}

TEST(CommandCatalogueTest, BeforeSetUpEachCommandAnswersAsItsStateNeedSays) {
  Services empty;
  for (const CatalogueEntry& entry : command_catalogue()) {
    const std::string name(entry.name);
    if (name == "set_network_rescan") {
      EXPECT_TRUE(entry.reads_state);
      EXPECT_EQ(entry.body(CommandCall{name, "{}", {}}, empty).json,
                "\"state not managed for field `auto` on command `set_network_rescan`. You must call `.manage()` "
                "before using this command\"");
      continue;
    }
    const std::string state_error = "\"state not managed for field `state` on command `" + name +
                                    "`. You must call `.manage()` before using this command\"";
    const CommandAnswer answer = answer_of(entry, CommandCall{name, "{}", {}}, empty);
    if (entry.reads_state) EXPECT_EQ(answer.json, state_error) << name;
    else EXPECT_NE(answer.json, state_error) << name;
  }
}

// Each command that waits on an outside service is answered from that service's pool, and each
// that takes a raw body has its own body limit; no other command has either. The server holds the
// calls to the limits the catalogue declares.
TEST(CommandCatalogueTest, EachCommandCarriesItsPoolAndItsBodyLimit) {
  using enum OutsideService;
  const std::map<std::string_view, OutsideService> pools = {
      {"ask_moxel", Questions},        {"ask_feedback", Questions},
      {"send_test_email", Mail},       {"send_email", Mail},
      {"onedrive_connect", Microsoft}, {"onedrive_account", Microsoft},
      {"get_share_link", Microsoft},   {"email_onedrive_link", Microsoft},
      {"place_for", Places},           {"find_places", Places},
      {"email_info", Places},          {"email_photos", Places},
  };
  // A poster may also come as the JSON list of its bytes, up to four characters a byte.
  const std::map<std::string, std::size_t> limits = {
      {"save_poster", (std::size_t{2} << 20) * 4 + (std::size_t{64} << 10)},
      {"save_video_frame", std::size_t{40} << 20},
  };
  std::set<std::string_view> seen;
  for (const CatalogueEntry& entry : command_catalogue()) {
    const auto pool = pools.find(entry.name);
    const OutsideService expected = pool == pools.end() ? None : pool->second;
    EXPECT_EQ(static_cast<int>(entry.waits_on), static_cast<int>(expected)) << entry.name;
    if (entry.waits_on != None) {
      EXPECT_EQ(entry.kind, Async) << entry.name;
    }
    const auto limit = limits.find(std::string(entry.name));
    EXPECT_EQ(entry.body_limit, limit == limits.end() ? 0 : limit->second) << entry.name;
    seen.insert(entry.name);
  }
  for (const auto& [name, pool] : pools) EXPECT_TRUE(seen.contains(name)) << "not a command: " << name;
  EXPECT_EQ(catalogue_table().body_limits(), limits);

  platform::LocalServerOptions options;
  set_command_body_limits(options);
  EXPECT_EQ(options.raw_body_limits, limits);
  EXPECT_EQ(options.command_body_limit, kCommandBodyLimit);
}

TEST(CommandCatalogueTest, ASecondDeclarationIsAFaultAndTheFirstStands) {
  CommandTable table;
  table.add("list_things", Sync, ReadsState,
            [](const CommandCall&, const Services&) { return CommandAnswer::result("1"); });
  table.add("list_things", Async, NoState,
            [](const CommandCall&, const Services&) { return CommandAnswer::result("2"); });
  table.add("other_thing", Handler, NoState,
            [](const CommandCall&, const Services&) { return CommandAnswer::result("3"); });
  table.add("other_thing", Handler, NoState,
            [](const CommandCall&, const Services&) { return CommandAnswer::result("4"); });
  EXPECT_EQ(table.faults(), (std::vector<std::string>{"declared twice: list_things", "declared twice: other_thing"}));
  ASSERT_EQ(table.entries().size(), 2u);
  const CatalogueEntry* first = table.find("list_things");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->kind, Sync);
  EXPECT_TRUE(first->reads_state);
  Services slot;
  EXPECT_EQ(first->body(CommandCall{"list_things", "{}", {}}, slot).json, "1");
}

}  // namespace
}  // namespace moxel::app::dispatch
