// Hidden and private photos and the small library read-outs of the Browse screen: hiding and
// showing photos and making and releasing Private (each one undo step), which are hidden, a
// photo's share mark, the location counts, the show-hidden switch and the active filters.
#include "app/runtime/shared_services.hpp"
#include "app/browse/library_records.hpp"
#include "app/runtime/command_input.hpp"
#include "index/filter_hits.hpp"
#include "index/hidden_marks.hpp"
#include "index/location_counts.hpp"
#include "index/share_marks.hpp"
#include "index/undo/undo_recording.hpp"
#include "index/undo/user_tags.hpp"

namespace moxel::app {

namespace {

using Ids = std::vector<std::int64_t>;
using MarkChange = core::Result<std::int64_t> (*)(const index::LibraryDb&, const Ids&);
using MarkLabel = std::string (*)(std::int64_t);

// Answers how many photos changed.
CommandAnswer change_marks(const CommandCall& call, const Services& slot, MarkLabel label, MarkChange change) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  Ids ids;
  in.required("ids", ids);
  if (in.failed()) return in.failure();
  const auto& db = *state->library;
  return answer_result(index::with_undo(db, label(count_of(ids)), false,
                                        [&] { return change(db, ids); }));
}

CommandAnswer hidden_among(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  Ids ids;
  in.required("ids", ids);
  if (in.failed()) return in.failure();
  return answer_result(index::hidden_ids_among(*state->library, ids));
}

CommandAnswer hidden_count(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  if (in.failed()) return in.failure();
  return answer_result(index::count_hidden(*state->library));
}

CommandAnswer set_show_hidden(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  bool on = false;
  in.required("on", on);
  if (in.failed()) return in.failure();
  index::set_show_hidden_db(*state->library, on);
  return answer_null();
}

CommandAnswer photo_share(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  std::int64_t id = 0;
  in.required("id", id);
  if (in.failed()) return in.failure();
  return answer_result(index::photo_share_mark(*state->library, id));
}

CommandAnswer location_counts(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  if (in.failed()) return in.failure();
  return answer_result(index::location_counts_db(*state->library));
}

core::Result<ActiveFilters> read_filters(const index::LibraryDb& db) {
  ActiveFilters out;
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
  auto find = index::text_filter_active(db);
  if (!find) return find.error();
  out.find = *find;
  return out;
}

CommandAnswer active_filters(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  if (in.failed()) return in.failure();
  return answer_result(read_filters(*state->library));
}

}  // namespace

void add_hidden_commands(CommandTable& table) {
  using enum CommandClass;
  using enum StateNeed;
  table.add("hide_photos", Sync, ReadsState, [](const CommandCall& c, const Services& s) {
    return change_marks(c, s, index::label_hide_photos, index::mark_photos_hidden);
  });
  table.add("unhide_photos", Sync, ReadsState, [](const CommandCall& c, const Services& s) {
    return change_marks(c, s, index::label_unhide_photos, index::mark_photos_unhidden);
  });
  table.add("make_private", Sync, ReadsState, [](const CommandCall& c, const Services& s) {
    return change_marks(c, s, index::label_make_private, index::set_photo_share_either);
  });
  table.add("release_private", Sync, ReadsState, [](const CommandCall& c, const Services& s) {
    return change_marks(c, s, index::label_release_private, index::set_photo_share_from);
  });
  table.add("hidden_among", Sync, ReadsState, hidden_among);
  table.add("hidden_count", Sync, ReadsState, hidden_count);
  table.add("set_show_hidden", Sync, ReadsState, set_show_hidden);
  table.add("photo_share", Sync, ReadsState, photo_share);
  table.add("location_counts", Sync, ReadsState, location_counts);
  table.add("active_filters", Sync, ReadsState, active_filters);
}

}  // namespace moxel::app
