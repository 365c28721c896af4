// Saved filter sets: listing them, saving the Browse filters in force under a name, renaming and
// deleting a set. Each change is one undoable step.
#include "app/runtime/shared_services.hpp"
#include "app/runtime/command_input.hpp"
#include "app/slideshows/slideshow_records.hpp"
#include "core/text.hpp"
#include "index/filter_hits.hpp"
#include "index/slideshows/filter_sets.hpp"
#include "index/undo/undo_recording.hpp"
#include "index/undo/user_tags.hpp"

namespace moxel::app {

namespace {

// The view's own filters, with the back end's tag, person, camera and user-tag filters in force.
core::Result<index::LiveFilter> filter_in_force(const index::LibraryDb& db, const std::optional<BrowseView>& view) {
  MOXEL_ASSIGN_OR_RETURN(const auto active, index::read_active_filters(db));
  MOXEL_ASSIGN_OR_RETURN(auto utag, index::current_utag_filter(db));
  index::LiveFilter filter;
  if (view) {
    filter.folder_id = view->folder_id;
    filter.kind = view->kind;
    filter.bounds = view->bounds;
    filter.until = view->until;
    filter.recent_days = view->recent_days;
    // Recent days move on with the calendar: a fixed start would pin them.
    if (!view->recent_days) filter.since = view->since;
    if (view->label && !core::trim_unicode_space(*view->label).empty()) filter.label = view->label;
  }
  filter.tag = active.tag;
  filter.person = active.person;
  filter.camera = active.camera;
  filter.utag = std::move(utag);
  return filter;
}

CommandAnswer list_filter_sets(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  if (in.failed()) return in.failure();
  return answer_result(index::list_filter_sets_db(*state->library));
}

CommandAnswer save_filter_set(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  std::string name;
  std::optional<BrowseView> view;
  in.required("name", name).optional("view", view);
  if (in.failed()) return in.failure();
  const auto& db = *state->library;
  auto filter = filter_in_force(db, view);
  if (!filter) return answer_error(filter.error());
  return answer_result(index::with_undo(db, index::label_save_filter_set(name), false,
                                        [&] { return index::save_filter_set_db(db, name, std::move(*filter)); }));
}

CommandAnswer rename_filter_set(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  std::int64_t id = 0;
  std::string name;
  in.required("id", id).required("name", name);
  if (in.failed()) return in.failure();
  const auto& db = *state->library;
  return answer_result(index::with_undo(db, index::label_rename_filter_set(name), false,
                                        [&] { return index::rename_filter_set_db(db, id, name); }));
}

CommandAnswer delete_filter_set(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  std::int64_t id = 0;
  in.required("id", id);
  if (in.failed()) return in.failure();
  const auto& db = *state->library;
  // The label names the set; a set that is gone, or a failed look-up, leaves the name empty.
  std::string set_name;
  if (auto found = index::filter_set_by_id(db, id); found && *found) set_name = (*found)->name;
  const auto deleted = index::with_undo(db, index::label_delete_filter_set(set_name), false,
                                        [&] { return index::delete_filter_set_db(db, id); });
  if (!deleted.ok()) return answer_error(deleted.error());
  return answer_null();
}

}  // namespace

void add_filter_set_commands(CommandTable& table) {
  using enum CommandClass;
  using enum StateNeed;
  table.add("list_filter_sets", Sync, ReadsState, list_filter_sets);
  table.add("save_filter_set", Sync, ReadsState, save_filter_set);
  table.add("rename_filter_set", Sync, ReadsState, rename_filter_set);
  table.add("delete_filter_set", Sync, ReadsState, delete_filter_set);
}

}  // namespace moxel::app
