// The catalogue: the union of every feature's declarations, each command declared once with its
// class, beside its body.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/runtime/command_table.hpp"

namespace moxel::app::dispatch {

// Every feature's declarations.
const CommandTable& catalogue_table();
std::span<const CatalogueEntry> command_catalogue();
// Exact match only: no trimming, no case folding. Null for an unknown name.
const CatalogueEntry* find_command(std::string_view name);
// The faults of the union: names declared more than once. Empty when sound.
const std::vector<std::string>& catalogue_faults();

}  // namespace moxel::app::dispatch

namespace moxel::app {

// One declaration function per feature, each beside the bodies it declares.
void add_browse_commands(CommandTable& table);
void add_filter_commands(CommandTable& table);
void add_status_commands(CommandTable& table);
void add_folder_commands(CommandTable& table);
// Folder suggestions, the progress of folders being added, folder states.
void add_first_run_commands(CommandTable& table);
void add_hidden_commands(CommandTable& table);
void add_pick_commands(CommandTable& table);
void add_tag_commands(CommandTable& table);
void add_date_commands(CommandTable& table);
void add_facet_commands(CommandTable& table);
void add_undo_commands(CommandTable& table);
void add_people_commands(CommandTable& table);
void add_model_commands(CommandTable& table);
void add_duplicate_commands(CommandTable& table);
void add_burst_commands(CommandTable& table);
void add_scan_commands(CommandTable& table);
void add_auto_tag_commands(CommandTable& table);
void add_search_commands(CommandTable& table);
void add_import_commands(CommandTable& table);
void add_edit_commands(CommandTable& table);
void add_viewer_commands(CommandTable& table);
void add_window_commands(CommandTable& table);
void add_place_commands(CommandTable& table);
void add_slideshow_commands(CommandTable& table);
// The desktop and lock-screen pictures, the daily photo, and what Moxel changed on the desktop.
void add_desktop_commands(CommandTable& table);
// Following and cancelling the mosaic job, its settings, indexing, drafts, builds and saving.
void add_mosaic_commands(CommandTable& table);
void add_mail_commands(CommandTable& table);
void add_share_sheet_commands(CommandTable& table);
void add_clipboard_commands(CommandTable& table);
void add_saver_mode_commands(CommandTable& table);
void add_show_in_folder_command(CommandTable& table);
void add_cloud_state_command(CommandTable& table);
void add_filter_set_commands(CommandTable& table);
void add_find_commands(CommandTable& table);
// The assistant's question service.
void add_ask_commands(CommandTable& table);
void add_export_commands(CommandTable& table);
void add_sync_commands(CommandTable& table);
// OneDrive sign-in, the account, view-only links and opening links.
void add_onedrive_commands(CommandTable& table);
void add_collage_commands(CommandTable& table);
// What every page asks of its window's host: the version, the events it sends the other windows,
// the user's known folders.
void add_page_commands(CommandTable& table);
void add_open_dialog_command(CommandTable& table);

}  // namespace moxel::app
