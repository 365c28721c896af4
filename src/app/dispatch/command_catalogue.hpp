// The fixed set of commands the front end may call. Each feature declares its commands beside
// their bodies, each with how it runs and whether it needs the application state. The catalogue is
// the union of those declarations.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/app_state.hpp"
#include "app/shell/command_handler.hpp"

namespace moxel::app::dispatch {

enum class CommandClass {
  Sync,     // answered on the event-loop thread before the handler returns
  Async,    // answered later from the blocking pool
  Handler,  // read and answered by the handler itself
};

enum class StateNeed {
  ReadsState,  // before set-up it answers the state error
  NoState,     // answers before set-up has run
};

// How an asynchronous command answers a failure: the `CoreError`'s user sentence, or a text the
// command makes itself (a display text with its kind prefix). A body that ends abnormally answers
// in the same form: the sentence of a `Db` error, or the text that names the task.
enum class ErrorForm {
  Sentence,
  Text,
};

using CommandBody = std::function<CommandAnswer(const CommandCall&, const AppStateSlot&)>;

struct CatalogueEntry {
  std::string_view name;
  CommandClass kind;
  bool reads_state;  // false for the commands that answer before set-up has run
  CommandBody body;
  ErrorForm error_form = ErrorForm::Sentence;
};

// The declarations of one or more features. A name declared a second time is not taken: the
// first declaration stands and the name is kept among the faults.
class CommandTable {
 public:
  void add(std::string_view name, CommandClass kind, StateNeed state, CommandBody body);
  // An asynchronous command that answers its failures as texts.
  void add(std::string_view name, CommandClass kind, StateNeed state, ErrorForm form, CommandBody body);

  std::span<const CatalogueEntry> entries() const { return entries_; }
  const CatalogueEntry* find(std::string_view name) const;
  // "declared twice: NAME", once per repeated declaration. Empty when sound.
  const std::vector<std::string>& faults() const { return faults_; }

 private:
  void declare(CatalogueEntry entry);

  std::vector<CatalogueEntry> entries_;
  std::vector<std::string> faults_;
};

// Every feature's declarations.
std::span<const CatalogueEntry> command_catalogue();
// Exact match only: no trimming, no case folding. Null for an unknown name.
const CatalogueEntry* find_command(std::string_view name);
// The faults of the union: names declared more than once. Empty when sound.
const std::vector<std::string>& catalogue_faults();

}  // namespace moxel::app::dispatch

namespace moxel::app {

// One declaration function per feature, each beside the bodies it declares.
void add_browse_commands(dispatch::CommandTable& table);
void add_filter_commands(dispatch::CommandTable& table);
void add_status_commands(dispatch::CommandTable& table);
void add_folder_commands(dispatch::CommandTable& table);
// Folder suggestions, the progress of folders being added, folder states.
void add_first_run_commands(dispatch::CommandTable& table);
void add_hidden_commands(dispatch::CommandTable& table);
void add_pick_commands(dispatch::CommandTable& table);
void add_tag_commands(dispatch::CommandTable& table);
void add_date_commands(dispatch::CommandTable& table);
void add_facet_commands(dispatch::CommandTable& table);
void add_undo_commands(dispatch::CommandTable& table);
void add_people_commands(dispatch::CommandTable& table);
void add_model_commands(dispatch::CommandTable& table);
void add_duplicate_commands(dispatch::CommandTable& table);
void add_burst_commands(dispatch::CommandTable& table);
void add_scan_commands(dispatch::CommandTable& table);
void add_auto_tag_commands(dispatch::CommandTable& table);
void add_search_commands(dispatch::CommandTable& table);
void add_import_commands(dispatch::CommandTable& table);
void add_edit_commands(dispatch::CommandTable& table);
void add_viewer_commands(dispatch::CommandTable& table);
void add_window_commands(dispatch::CommandTable& table);
void add_place_commands(dispatch::CommandTable& table);
void add_slideshow_commands(dispatch::CommandTable& table);
// The desktop and lock-screen pictures, the daily photo, and what Moxel changed on the desktop.
void add_desktop_commands(dispatch::CommandTable& table);
// Following and cancelling the mosaic job, its settings, indexing, drafts, builds and saving.
void add_mosaic_commands(dispatch::CommandTable& table);
void add_mail_commands(dispatch::CommandTable& table);
void add_share_sheet_commands(dispatch::CommandTable& table);
void add_clipboard_commands(dispatch::CommandTable& table);
void add_saver_mode_commands(dispatch::CommandTable& table);
void add_show_in_folder_command(dispatch::CommandTable& table);
void add_cloud_state_command(dispatch::CommandTable& table);
void add_filter_set_commands(dispatch::CommandTable& table);
void add_find_commands(dispatch::CommandTable& table);
// The assistant's question service.
void add_ask_commands(dispatch::CommandTable& table);
void add_export_commands(dispatch::CommandTable& table);
void add_sync_commands(dispatch::CommandTable& table);
// OneDrive sign-in, the account, view-only links and opening links.
void add_onedrive_commands(dispatch::CommandTable& table);
void add_collage_commands(dispatch::CommandTable& table);

}  // namespace moxel::app
