// Hidden and private photos and the small library read-outs of the Browse screen: hiding and
// showing photos and making and releasing Private (each one undo step), which are hidden, a
// photo's share mark, the location counts, the show-hidden switch and the active filters.
#include "app/runtime/state_services.hpp"
#include "app/browse/library_records.hpp"
#include "app/runtime/state_command.hpp"
#include "index/filter_hits.hpp"
#include "index/hidden_marks.hpp"
#include "index/location_counts.hpp"
#include "index/share_marks.hpp"
#include "index/undo/undo_recording.hpp"
#include "index/undo/user_tags.hpp"
#include "app/browse/photo_ids_args.hpp"

namespace moxel::app {

namespace {

using Ids = std::vector<std::int64_t>;
using MarkChange = core::Result<std::int64_t> (*)(const index::LibraryDb&, const Ids&);
using MarkLabel = std::string (*)(std::int64_t);

struct ShowHiddenArgs {
  bool on = false;
  static constexpr auto json_fields() { return std::tuple{core::json_field("on", &ShowHiddenArgs::on)}; }
};

// One undo step that marks the photos named; answers how many photos changed.
template <MarkLabel Label, MarkChange Change>
void declare_mark_change(CommandTable& table, std::string_view name) {
  declare_library_command<IdsArgs, std::int64_t>(
      table, name, CommandClass::Sync, [](const index::LibraryDb& db, const IdsArgs& args) {
        // The label is built from the number of ids sent, before Change runs, so it can differ
        // from the number answered: 5 ids of which 3 change are labelled as 5 and answered as 3.
        // Label and Change are template arguments, so the outer lambda captures nothing. The inner
        // one holds db and args by reference and must run before this call returns.
        return index::with_undo(db, Label(count_of(args.ids)), false, [&] { return Change(db, args.ids); });
      });
}

// Gathers the session's filters into one record by separate reads. The first read that fails ends
// the function with its error, and the values gathered so far are dropped, so a caller gets no
// partly filled record.
core::Result<ActiveFilters> read_filters(const index::LibraryDb& db) {
  ActiveFilters out;
  // Tag, person and camera come together from one read; the filters below each have a read of
  // their own.
  auto chosen = index::read_active_filters(db);
  if (!chosen) return chosen.error();
  out.tag = chosen->tag;
  out.person = chosen->person;
  out.camera = chosen->camera;
  auto utag = index::current_utag_filter(db);
  if (!utag) return utag.error();
  out.utag = *utag;
  auto missing = index::missing_filter_value(db);
  if (!missing) return missing.error();
  out.missing = *missing;
  auto share = index::share_filter_value(db);
  if (!share) return share.error();
  out.share = *share;
  // Whether a text filter is on is asked apart from its words, because a find's own results filter
  // the view without having any words.
  auto find = index::text_filter_active(db);
  if (!find) return find.error();
  out.find = *find;
  auto words = index::text_filter_words(db);
  if (!words) return words.error();
  out.find_text = *words;
  return out;
}

}  // namespace

void add_hidden_commands(CommandTable& table) {
  using enum CommandClass;
  // These four commands differ only in the label and the change they pair. A label put with the
  // wrong change would still compile and would misname the undo step.
  declare_mark_change<index::label_hide_photos, index::mark_photos_hidden>(table, "hide_photos");
  declare_mark_change<index::label_unhide_photos, index::mark_photos_unhidden>(table, "unhide_photos");
  declare_mark_change<index::label_make_private, index::set_photo_share_either>(table, "make_private");
  declare_mark_change<index::label_release_private, index::set_photo_share_from>(table, "release_private");
  // Answers the ids themselves, not a number, so the caller can tell which of the photos it sent
  // are hidden.
  declare_library_command<IdsArgs, std::vector<std::int64_t>>(
      table, "hidden_among", Sync,
      [](const index::LibraryDb& db, const IdsArgs& args) { return index::hidden_ids_among(db, args.ids); });
  declare_library_command<NoArguments, std::int64_t>(
      table, "hidden_count", Sync, [](const index::LibraryDb& db, NoArguments) { return index::count_hidden(db); });
  // This switch is set outside with_undo, so unlike the four mark commands above it adds no undo
  // step here. The lambda returns an empty Status because the command answers no value.
  declare_library_command<ShowHiddenArgs, void>(table, "set_show_hidden", Sync,
                                                [](const index::LibraryDb& db, const ShowHiddenArgs& args) {
                                                  index::set_show_hidden_db(db, args.on);
                                                  return core::Status();
                                                });
  declare_library_command<IdArgs, std::int64_t>(
      table, "photo_share", Sync,
      [](const index::LibraryDb& db, const IdArgs& args) { return index::photo_share_mark(db, args.id); });
  declare_library_command<NoArguments, index::LocationCounts>(
      table, "location_counts", Sync,
      [](const index::LibraryDb& db, NoArguments) { return index::location_counts_db(db); });
  // The lambda only adapts read_filters, which takes no argument record, to the handler form with
  // NoArguments.
  declare_library_command<NoArguments, ActiveFilters>(
      table, "active_filters", Sync, [](const index::LibraryDb& db, NoArguments) { return read_filters(db); });
}

}  // namespace moxel::app
