// The catalogue is put together from every feature's declarations; these
// tests hold it to the front end's list, so that a command lost between features, declared twice
// or moved to the wrong class is found here.
#include "app/dispatch/command_catalogue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <vector>

#include "app/dispatch/command_dispatch.hpp"

namespace moxel::app::dispatch {
namespace {

using enum CommandClass;
using enum StateNeed;

struct Expected {
  const char* name;
  CommandClass kind;
  StateNeed state;
};

// In the order the front end's command layer lists them.
constexpr std::array<Expected, 228> kFrontEndCommands{{
    {"add_folder", Handler, ReadsState},
    {"scan_folders", Handler, ReadsState},
    {"set_network_rescan", Handler, ReadsState},
    {"load_progress", Async, ReadsState},
    {"facet_counts", Async, ReadsState},
    {"open_viewer_window", Async, NoState},
    {"list_folders", Sync, ReadsState},
    {"list_folder_info", Sync, ReadsState},
    {"remove_folder", Sync, ReadsState},
    {"list_photos", Sync, ReadsState},
    {"count_photos", Sync, ReadsState},
    {"list_day_groups", Sync, ReadsState},
    {"list_geo_points", Sync, ReadsState},
    {"max_photo_id", Sync, ReadsState},
    {"get_photo", Sync, ReadsState},
    {"start_scan", Sync, ReadsState},
    {"cancel_scan", Sync, ReadsState},
    {"analysis_status", Sync, ReadsState},
    {"analysis_set_paused", Sync, ReadsState},
    {"analysis_retry", Sync, ReadsState},
    {"search_photos", Async, ReadsState},
    {"list_tags", Sync, ReadsState},
    {"tags_for", Sync, ReadsState},
    {"set_tag_filter", Sync, ReadsState},
    {"people_status", Sync, ReadsState},
    {"list_people", Sync, ReadsState},
    {"faces_for", Sync, ReadsState},
    {"live_clip", Sync, ReadsState},
    {"rename_person", Async, ReadsState},
    {"hide_person", Sync, ReadsState},
    {"confirm_person", Async, ReadsState},
    {"assign_group", Async, ReadsState},
    {"new_person_from_faces", Async, ReadsState},
    {"face_overview", Sync, ReadsState},
    {"unsorted_faces", Sync, ReadsState},
    {"confirm_faces", Sync, ReadsState},
    {"split_group", Async, ReadsState},
    {"tidy_faces", Async, ReadsState},
    {"ignore_faces", Sync, ReadsState},
    {"unignore_faces", Sync, ReadsState},
    {"ignored_faces", Sync, ReadsState},
    {"suggest_for_faces", Sync, ReadsState},
    {"suggest_for_group", Sync, ReadsState},
    {"set_person_filter", Sync, ReadsState},
    {"set_camera_filter", Sync, ReadsState},
    {"set_missing_filter", Sync, ReadsState},
    {"get_master_folder", Sync, ReadsState},
    {"set_master_folder", Sync, ReadsState},
    {"get_sync_subfolder", Sync, ReadsState},
    {"set_sync_subfolder", Sync, ReadsState},
    {"set_folder_feeds", Sync, ReadsState},
    {"share_counts", Sync, ReadsState},
    {"set_share_filter", Sync, ReadsState},
    {"make_private", Sync, ReadsState},
    {"release_private", Sync, ReadsState},
    {"set_person_cover", Sync, ReadsState},
    {"hide_photos", Sync, ReadsState},
    {"unhide_photos", Sync, ReadsState},
    {"hidden_among", Sync, ReadsState},
    {"hidden_count", Sync, ReadsState},
    {"set_show_hidden", Sync, ReadsState},
    {"photo_share", Sync, ReadsState},
    {"copy_to_master", Sync, ReadsState},
    {"stop_master_copy", Sync, ReadsState},
    {"activity_snapshot", Sync, ReadsState},
    {"master_copy_status", Sync, ReadsState},
    {"location_counts", Sync, ReadsState},
    {"get_date_rules", Sync, ReadsState},
    {"set_date_rules", Async, ReadsState},
    {"date_summary", Async, ReadsState},
    {"active_filters", Sync, ReadsState},
    {"suggest_folders", Async, NoState},
    {"suggest_more", Async, NoState},
    {"is_debug_build", Sync, NoState},
    {"build_info", Sync, NoState},
    {"open_data_folder", Sync, NoState},
    {"data_folder_path", Sync, NoState},
    {"list_trips", Sync, ReadsState},
    {"trip_route", Sync, ReadsState},
    {"suggest_home", Sync, ReadsState},
    {"rename_trip", Sync, ReadsState},
    {"list_face_people", Sync, ReadsState},
    {"faces_of_person", Sync, ReadsState},
    {"move_faces", Async, ReadsState},
    {"reject_faces", Sync, ReadsState},
    {"unhide_person", Sync, ReadsState},
    {"print_page", Sync, NoState},
    {"place_for", Async, ReadsState},
    {"save_poster", Sync, ReadsState},
    {"edit_get", Sync, ReadsState},
    {"edit_ids", Sync, ReadsState},
    {"edit_set", Sync, ReadsState},
    {"edit_save_copy", Async, ReadsState},
    {"save_folder_known", Sync, ReadsState},
    {"collage_templates", Sync, NoState},
    {"get_collage", Sync, ReadsState},
    {"set_collage", Sync, ReadsState},
    {"save_collage", Async, ReadsState},
    {"get_mosaic", Sync, ReadsState},
    {"set_mosaic", Sync, ReadsState},
    {"mosaic_index", Async, ReadsState},
    {"mosaic_draft", Async, ReadsState},
    {"mosaic_build", Async, ReadsState},
    {"mosaic_cancel", Sync, ReadsState},
    {"get_mosaic_built", Sync, ReadsState},
    {"mosaic_status", Sync, ReadsState},
    {"mosaic_save", Async, ReadsState},
    {"find_places", Async, ReadsState},
    {"find_people", Sync, ReadsState},
    {"find_prepare", Async, ReadsState},
    {"find_run", Async, ReadsState},
    {"find_more", Sync, ReadsState},
    {"find_show", Sync, ReadsState},
    {"find_cancel", Sync, NoState},
    {"open_in_default_player", Sync, ReadsState},
    {"save_video_frame", Sync, ReadsState},
    {"show_in_folder", Sync, ReadsState},
    {"cloud_state", Async, ReadsState},
    {"email_photos", Async, ReadsState},
    {"share_photos", Async, ReadsState},
    {"onedrive_connected", Sync, NoState},
    {"onedrive_connect", Async, NoState},
    {"onedrive_connect_stop", Sync, NoState},
    {"onedrive_disconnect", Sync, NoState},
    {"onedrive_account", Async, NoState},
    {"link_needs_copy", Sync, ReadsState},
    {"open_web_link", Sync, NoState},
    {"get_share_link", Async, ReadsState},
    {"stop_share_link", Sync, NoState},
    {"email_onedrive_link", Async, ReadsState},
    {"add_photos_library", Async, ReadsState},
    {"photos_library_available", Sync, NoState},
    {"email_info", Async, ReadsState},
    {"ask_moxel", Async, ReadsState},
    {"ask_feedback", Async, NoState},
    {"copy_to_clipboard", Async, ReadsState},
    {"get_analysis_options", Sync, ReadsState},
    {"set_analysis_options", Sync, ReadsState},
    {"get_effort", Sync, NoState},
    {"set_effort", Sync, ReadsState},
    {"perf_report", Sync, NoState},
    {"perf_reset", Sync, NoState},
    {"reset_library", Sync, ReadsState},
    {"import_available", Async, NoState},
    {"import_sources", Async, NoState},
    {"import_zip_look", Async, NoState},
    {"import_zip_extract", Async, NoState},
    {"import_discard", Async, NoState},
    {"import_open", Async, ReadsState},
    {"import_rescan", Sync, NoState},
    {"import_close", Async, NoState},
    {"import_summary", Sync, ReadsState},
    {"import_picked_count", Sync, ReadsState},
    {"import_keep", Sync, ReadsState},
    {"import_stop", Sync, ReadsState},
    {"export_estimate", Async, ReadsState},
    {"export_run", Sync, ReadsState},
    {"export_stop", Sync, ReadsState},
    {"export_result", Sync, ReadsState},
    {"export_show", Sync, ReadsState},
    {"undo", Async, ReadsState},
    {"redo", Async, ReadsState},
    {"undo_state", Sync, ReadsState},
    {"pick_photo", Sync, ReadsState},
    {"pick_many", Sync, ReadsState},
    {"pick_all_matching", Sync, ReadsState},
    {"pick_ids", Sync, ReadsState},
    {"pick_video_count", Sync, ReadsState},
    {"tag_photos", Async, ReadsState},
    {"untag_photos", Async, ReadsState},
    {"user_tags", Sync, ReadsState},
    {"tag_usage", Async, ReadsState},
    {"list_tagged", Sync, ReadsState},
    {"set_user_tag_filter", Sync, ReadsState},
    {"list_picked", Sync, ReadsState},
    {"list_picked_ids", Sync, ReadsState},
    {"list_tagged_ids", Sync, ReadsState},
    {"list_filtered_ids", Sync, ReadsState},
    {"photos_among", Sync, ReadsState},
    {"kind_counts", Sync, ReadsState},
    {"clear_picks", Sync, ReadsState},
    {"folder_states", Async, ReadsState},
    {"list_providers", Sync, NoState},
    {"get_mail_account", Sync, ReadsState},
    {"save_mail_account", Sync, ReadsState},
    {"delete_mail_account", Sync, ReadsState},
    {"list_contacts", Sync, ReadsState},
    {"save_contact", Sync, ReadsState},
    {"delete_contact", Sync, ReadsState},
    {"duplicate_groups", Sync, ReadsState},
    {"duplicate_status", Sync, ReadsState},
    {"remove_duplicates", Sync, ReadsState},
    {"set_duplicate_keeper", Sync, ReadsState},
    {"photos_at", Sync, ReadsState},
    {"photo_position", Sync, ReadsState},
    {"send_test_email", Async, ReadsState},
    {"send_email", Async, ReadsState},
    {"list_bursts", Async, ReadsState},
    {"list_slideshows", Sync, ReadsState},
    {"create_slideshow", Sync, ReadsState},
    {"save_slideshow", Sync, ReadsState},
    {"delete_slideshow", Sync, ReadsState},
    {"duplicate_slideshow", Sync, ReadsState},
    {"touch_slideshow", Sync, ReadsState},
    {"list_filter_sets", Sync, ReadsState},
    {"save_filter_set", Sync, ReadsState},
    {"delete_filter_set", Sync, ReadsState},
    {"rename_filter_set", Sync, ReadsState},
    {"slideshow_add", Sync, ReadsState},
    {"slideshow_replace", Sync, ReadsState},
    {"slideshow_remove", Sync, ReadsState},
    {"slideshow_reorder", Sync, ReadsState},
    {"slideshow_photos", Async, ReadsState},
    {"enter_full_screen", Sync, NoState},
    {"list_screens", Sync, NoState},
    {"leave_full_screen", Sync, NoState},
    {"set_window_menu", Sync, NoState},
    {"slideshow_apply", Sync, ReadsState},
    {"slideshow_daily_now", Sync, ReadsState},
    {"set_desktop_picture", Async, ReadsState},
    {"set_lock_screen_picture", Async, ReadsState},
    {"open_lock_screen_settings", Sync, NoState},
    {"os_status", Async, ReadsState},
    {"os_revert", Async, ReadsState},
    {"is_saver_mode", Sync, NoState},
    {"saver_slideshow", Sync, ReadsState},
    {"saver_hold", Sync, NoState},
    {"quit_app", Sync, NoState},
}};

// "sync with state", "async without state", …
std::string form_of(CommandClass kind, bool reads_state) {
  const char* name = kind == Sync ? "sync" : kind == Async ? "async" : "handler";
  return std::string(name) + (reads_state ? " with state" : " without state");
}

TEST(CommandCatalogueTest, TheUnionOfTheDeclarationsIsTheFrontEndsList) {
  EXPECT_EQ(catalogue_faults(), std::vector<std::string>{});
  std::map<std::string, std::string> expected, declared;
  for (const Expected& e : kFrontEndCommands) expected[e.name] = form_of(e.kind, e.state == ReadsState);
  for (const CatalogueEntry& entry : command_catalogue()) {
    const bool first = declared.emplace(std::string(entry.name), form_of(entry.kind, entry.reads_state)).second;
    EXPECT_TRUE(first) << entry.name << " is in the catalogue twice";
    EXPECT_TRUE(entry.body) << entry.name << " has no body";
  }
  for (const auto& [name, form] : expected) {
    auto it = declared.find(name);
    if (it == declared.end()) ADD_FAILURE() << "missing: " << name;
    else EXPECT_EQ(it->second, form) << name;
  }
  for (const auto& [name, form] : declared)
    EXPECT_TRUE(expected.contains(name)) << "not a front-end command: " << name;
  EXPECT_EQ(declared.size(), kFrontEndCommands.size());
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
TEST(CommandCatalogueTest, BeforeSetUpEachCommandAnswersAsItsStateNeedSays) {
  AppStateSlot empty;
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
    const CommandAnswer answer = entry.body(CommandCall{name, "{}", {}}, empty);
    if (entry.reads_state) EXPECT_EQ(answer.json, state_error) << name;
    else EXPECT_NE(answer.json, state_error) << name;
  }
}

TEST(CommandCatalogueTest, ASecondDeclarationIsAFaultAndTheFirstStands) {
  CommandTable table;
  table.add("list_things", Sync, ReadsState,
            [](const CommandCall&, const AppStateSlot&) { return CommandAnswer::result("1"); });
  table.add("list_things", Async, NoState,
            [](const CommandCall&, const AppStateSlot&) { return CommandAnswer::result("2"); });
  table.add("other_thing", Handler, NoState,
            [](const CommandCall&, const AppStateSlot&) { return CommandAnswer::result("3"); });
  table.add("other_thing", Handler, NoState,
            [](const CommandCall&, const AppStateSlot&) { return CommandAnswer::result("4"); });
  EXPECT_EQ(table.faults(), (std::vector<std::string>{"declared twice: list_things", "declared twice: other_thing"}));
  ASSERT_EQ(table.entries().size(), 2u);
  const CatalogueEntry* first = table.find("list_things");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->kind, Sync);
  EXPECT_TRUE(first->reads_state);
  AppStateSlot slot;
  EXPECT_EQ(first->body(CommandCall{"list_things", "{}", {}}, slot).json, "1");
}

}  // namespace
}  // namespace moxel::app::dispatch
