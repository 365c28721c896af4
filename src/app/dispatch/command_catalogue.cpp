/*
 * Builds the one command table of the program and answers lookups in it. Each feature's function
 * adds its declarations to a local table, which is then kept for the life of the process; the
 * accessors below all read that same object.
 */
#include "app/dispatch/command_catalogue.hpp"

namespace moxel::app::dispatch {

namespace {

// One call line per feature.
CommandTable whole_catalogue() {
  // A feature whose function is not called here has no entries, so its commands are unknown to
  // find_command and to the default dispatch handler.
  CommandTable table;
  add_browse_commands(table);
  add_filter_commands(table);
  add_status_commands(table);
  add_folder_commands(table);
  add_first_run_commands(table);
  add_hidden_commands(table);
  add_pick_commands(table);
  add_tag_commands(table);
  add_date_commands(table);
  add_facet_commands(table);
  add_undo_commands(table);
  add_people_commands(table);
  add_model_commands(table);
  add_duplicate_commands(table);
  add_burst_commands(table);
  add_scan_commands(table);
  add_auto_tag_commands(table);
  add_search_commands(table);
  add_import_commands(table);
  add_edit_commands(table);
  add_viewer_commands(table);
  add_window_commands(table);
  add_place_commands(table);
  add_slideshow_commands(table);
  add_desktop_commands(table);
  add_mosaic_commands(table);
  add_mail_commands(table);
  add_share_sheet_commands(table);
  add_clipboard_commands(table);
  add_saver_mode_commands(table);
  add_show_in_folder_command(table);
  add_cloud_state_command(table);
  add_filter_set_commands(table);
  add_find_commands(table);
  add_ask_commands(table);
  add_export_commands(table);
  add_sync_commands(table);
  add_onedrive_commands(table);
  add_collage_commands(table);
  add_page_commands(table);
  add_open_dialog_command(table);
  return table;
}

}  // namespace

const CommandTable& catalogue_table() {
  // Built on the first call and only once, even when several threads arrive together, since the
  // language guards the initialisation of a local static.
  static const CommandTable kCatalogue = whole_catalogue();
  return kCatalogue;
}

std::span<const CatalogueEntry> command_catalogue() { return catalogue_table().entries(); }

const CatalogueEntry* find_command(std::string_view name) { return catalogue_table().find(name); }

// A name declared twice does not stop the table from being built, so a caller has to look here to
// learn of it.
const std::vector<std::string>& catalogue_faults() { return catalogue_table().faults(); }

}  // namespace moxel::app::dispatch
