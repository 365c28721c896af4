#include "app/dispatch/pending_commands.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "app/dispatch/command_frame.hpp"
#include "app/collage/collage_records.hpp"
#include "app/edits/edit_records.hpp"
#include "app/import/import_export_records.hpp"
#include "app/mail/mail_records.hpp"
#include "app/places/place_records.hpp"
#include "app/slideshows/slideshow_records.hpp"

namespace moxel::app::dispatch {

namespace {

// Each command's JSON arguments in reading order: "key kind", optional ones as "key? kind".
// Shell-supplied values (`app`, `window`, the raw request) cannot fail and are not listed; `state`
// comes from the catalogue. The managed values `auto`, `find` and `job` are not listed either.
constexpr std::pair<std::string_view, std::string_view> kPending[] = {
    {"load_progress", "folderIds ints"},
    {"open_viewer_window", ""},
    {"get_master_folder", ""},
    {"set_master_folder", "path? text"},
    {"get_sync_subfolder", ""},
    {"set_sync_subfolder", "name text"},
    {"set_folder_feeds", "id int, feeds bool"},
    {"share_counts", ""},
    {"copy_to_master", ""},
    {"stop_master_copy", ""},
    {"master_copy_status", ""},
    {"suggest_folders", ""},
    {"suggest_more", ""},
    {"list_trips", "homeLat number, homeLon number, radiusKm number, minNights u32"},
    {"trip_route", "since int, until int, homeLat number, homeLon number, radiusKm number, stopKm number"},
    {"suggest_home", ""},
    {"rename_trip", "since int, until int, name text"},
    {"print_page", ""},
    {"place_for", "lat number, lon number, lang text, background? bool"},
    {"save_poster", "id int, bytes bytes"},
    {"edit_get", "id int"},
    {"edit_ids", "ids ints"},
    {"edit_set", "id int, recipe Recipe"},
    {"edit_save_copy", "id int, recipe Recipe, choice SaveChoice"},
    {"save_folder_known", "dir text"},
    {"collage_templates", ""},
    {"get_collage", ""},
    {"set_collage", "doc text"},
    {"save_collage", "args SaveArgs, choice SaveChoice"},
    {"get_mosaic", ""},
    {"set_mosaic", "doc text"},
    {"mosaic_index", "source SourceArg"},
    {"mosaic_draft", "args DraftArgs"},
    {"mosaic_build", "args DraftArgs"},
    {"mosaic_cancel", ""},
    {"get_mosaic_built", ""},
    {"mosaic_status", ""},
    {"mosaic_save", "choice SaveChoice"},
    {"find_places", "query text, lang text"},
    {"find_people", "names texts, exact? bool"},
    {"find_prepare", "plan FindPlan"},
    {"find_run", "plan FindPlan, limit? int"},
    {"find_more", "run u64, count u64"},
    {"find_show", "run u64"},
    {"find_cancel", ""},
    {"open_in_default_player", "id int"},
    {"save_video_frame", ""},
    {"show_in_folder", "id int"},
    {"cloud_state", "id int"},
    {"email_photos", "ids ints, lang text, mode text, limitMb u32, subject? text, to text, body text"},
    {"share_photos", "ids ints"},
    {"onedrive_connected", ""},
    {"onedrive_connect", ""},
    {"onedrive_connect_stop", ""},
    {"onedrive_disconnect", ""},
    {"onedrive_account", ""},
    {"link_needs_copy", "ids ints"},
    {"open_web_link", "url text"},
    {"get_share_link", "ids ints"},
    {"stop_share_link", ""},
    {"email_onedrive_link", "ids ints, subject? text, to text, body text"},
    {"add_photos_library", ""},
    {"email_info", "ids ints, lang text"},
    {"ask_moxel", "installId text, body text"},
    {"ask_feedback", "installId text, body text"},
    {"copy_to_clipboard", "ids ints, form text"},
    {"import_available", ""},
    {"import_sources", ""},
    {"import_zip_look", "path text"},
    {"import_zip_extract", "path text"},
    {"import_discard", "id int"},
    {"import_open", "path text, label? text"},
    {"import_rescan", "id int"},
    {"import_close", "id int"},
    {"import_summary", "id int"},
    {"import_picked_count", "source int"},
    {"import_keep", "source int, which text, dest int, layout text, subfolder? text, tag? text"},
    {"import_stop", ""},
    {"export_estimate", "ids ints, opts OptionsDto, dest? text"},
    {"export_run", "ids ints, opts OptionsDto, to ToDto"},
    {"export_stop", ""},
    {"export_result", ""},
    {"export_show", ""},
    {"folder_states", ""},
    {"list_providers", ""},
    {"get_mail_account", ""},
    {"save_mail_account", "account MailAccount, password? text"},
    {"delete_mail_account", ""},
    {"list_contacts", ""},
    {"save_contact", "contact NewContact"},
    {"delete_contact", "id int"},
    {"duplicate_groups", "withSynced? bool"},
    {"remove_duplicates", "ids ints"},
    {"set_duplicate_keeper", "id int"},
    {"send_test_email", ""},
    {"send_email", "request SendEmailRequest"},
    {"list_bursts", ""},
    {"list_slideshows", ""},
    {"create_slideshow", "name text, kind SlideshowKind, ids ints, setId? int"},
    {"save_slideshow", "show Slideshow"},
    {"delete_slideshow", "id int"},
    {"duplicate_slideshow", "id int, name text"},
    {"touch_slideshow", "id int"},
    {"list_filter_sets", ""},
    {"save_filter_set", "name text, view BrowseView"},
    {"delete_filter_set", "id int"},
    {"rename_filter_set", "id int, name text"},
    {"slideshow_add", "id int, ids ints, at? u64"},
    {"slideshow_replace", "id int, ids ints"},
    {"slideshow_remove", "id int, ids ints"},
    {"slideshow_reorder", "id int, ids ints"},
    {"slideshow_photos", "id int"},
    {"enter_full_screen", "screen? u64"},
    {"list_screens", ""},
    {"leave_full_screen", ""},
    {"slideshow_apply", ""},
    {"slideshow_daily_now", ""},
    {"set_desktop_picture", "id int"},
    {"set_lock_screen_picture", "id int"},
    {"open_lock_screen_settings", ""},
    {"os_status", ""},
    {"os_revert", "what text"},
    {"is_saver_mode", ""},
    {"saver_slideshow", ""},
    {"quit_app", ""},
};

using ArgReader = void (*)(CommandInput&, std::string_view key, bool optional);

template <class T>
void read_arg(CommandInput& in, std::string_view key, bool optional) {
  if (optional) {
    std::optional<T> value;
    in.optional(key, value);
  } else {
    T value{};
    in.required(key, value);
  }
}

const std::unordered_map<std::string_view, ArgReader>& readers_by_kind() {
  static const std::unordered_map<std::string_view, ArgReader> kReaders{
      {"int", read_arg<std::int64_t>},
      {"u32", read_arg<std::uint32_t>},
      {"u64", read_arg<std::uint64_t>},
      {"number", read_arg<double>},
      {"bool", read_arg<bool>},
      {"text", read_arg<std::string>},
      {"ints", read_arg<std::vector<std::int64_t>>},
      {"texts", read_arg<std::vector<std::string>>},
      {"bytes", read_arg<std::vector<std::uint8_t>>},
      {"FindPlan", read_arg<FindPlan>},
      {"SaveArgs", read_arg<SaveArgs>},
      {"SaveChoice", read_arg<SaveChoice>},
      {"SourceArg", read_arg<SourceArg>},
      {"DraftArgs", read_arg<DraftArgs>},
      {"Recipe", read_arg<Recipe>},
      {"Slideshow", read_arg<Slideshow>},
      {"SlideshowKind", read_arg<SlideshowKind>},
      {"BrowseView", read_arg<BrowseView>},
      {"MailAccount", read_arg<MailAccount>},
      {"NewContact", read_arg<NewContact>},
      {"SendEmailRequest", read_arg<SendEmailRequest>},
      {"OptionsDto", read_arg<OptionsDto>},
      {"ToDto", read_arg<ToDto>},
  };
  return kReaders;
}

struct PendingArg {
  std::string_view key;
  ArgReader read = nullptr;  // null: a kind the readers do not know
  bool optional = false;
};

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// The table's own constant text: plain ASCII, items separated by ",", key and kind by one blank.
void parse_arguments(std::string_view text, std::vector<PendingArg>& out) {
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    std::string_view item = trim_blanks(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    if (item.empty()) continue;
    const std::size_t space = item.find(' ');
    std::string_view key = item.substr(0, space);
    std::string_view kind = space == std::string_view::npos ? std::string_view() : item.substr(space + 1);
    PendingArg arg;
    arg.optional = !key.empty() && key.back() == '?';
    arg.key = arg.optional ? key.substr(0, key.size() - 1) : key;
    auto reader = readers_by_kind().find(kind);
    arg.read = reader == readers_by_kind().end() ? nullptr : reader->second;
    out.push_back(arg);
  }
}

const std::unordered_map<std::string_view, std::vector<PendingArg>>& pending_table() {
  static const auto kTable = [] {
    std::unordered_map<std::string_view, std::vector<PendingArg>> table;
    for (const auto& [name, arguments] : kPending) parse_arguments(arguments, table[name]);
    return table;
  }();
  return kTable;
}

}  // namespace

CommandAnswer answer_pending(const CatalogueEntry& entry, const CommandCall& call, const AppStateSlot& slot) {
  CommandInput in(call, slot);
  if (entry.reads_state) in.state();
  if (auto it = pending_table().find(entry.name); it != pending_table().end()) {
    for (const PendingArg& arg : it->second) {
      if (arg.read) arg.read(in, arg.key, arg.optional);
    }
  }
  if (in.failed()) return in.failure();
  return answer_not_built();
}

std::vector<std::string> pending_table_faults(const std::vector<std::string>& built_names) {
  std::vector<std::string> faults;
  for (const auto& [name, arguments] : pending_table()) {
    if (!find_command(name)) faults.push_back("not a command: " + std::string(name));
    for (const PendingArg& arg : arguments)
      if (!arg.read || arg.key.empty()) faults.push_back("unknown kind at " + std::string(name) + "." + std::string(arg.key));
  }
  for (const CatalogueEntry& entry : command_catalogue()) {
    const bool built = std::find(built_names.begin(), built_names.end(), entry.name) != built_names.end();
    if (!built && !pending_table().contains(entry.name)) faults.push_back("no arguments for " + std::string(entry.name));
    if (built && pending_table().contains(entry.name)) faults.push_back("built but still pending: " + std::string(entry.name));
  }
  return faults;
}

}  // namespace moxel::app::dispatch
