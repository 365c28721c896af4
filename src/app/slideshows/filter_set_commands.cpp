// Saved filter sets: listing them, saving the Browse filters in force under a name, renaming and
// deleting a set. Each change is one undoable step.
#include "app/runtime/state_services.hpp"
#include "app/runtime/state_command.hpp"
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

struct SaveSetArgs {
  std::string name;
  std::optional<BrowseView> view;
  static constexpr auto json_fields() {
    return std::tuple{core::json_field("name", &SaveSetArgs::name), core::json_field("view", &SaveSetArgs::view)};
  }
};

struct RenameSetArgs {
  std::int64_t id = 0;
  std::string name;
  static constexpr auto json_fields() {
    return std::tuple{core::json_field("id", &RenameSetArgs::id), core::json_field("name", &RenameSetArgs::name)};
  }
};

core::Result<FilterSet> save_filter_set(const index::LibraryDb& db, const SaveSetArgs& args) {
  MOXEL_ASSIGN_OR_RETURN(auto filter, filter_in_force(db, args.view));
  return index::with_undo(db, index::label_save_filter_set(args.name), false,
                          [&] { return index::save_filter_set_db(db, args.name, std::move(filter)); });
}

core::Result<FilterSet> rename_filter_set(const index::LibraryDb& db, const RenameSetArgs& args) {
  return index::with_undo(db, index::label_rename_filter_set(args.name), false,
                          [&] { return index::rename_filter_set_db(db, args.id, args.name); });
}

core::Status delete_filter_set(const index::LibraryDb& db, const IdArgs& args) {
  // The label names the set; a set that is gone, or a failed look-up, leaves the name empty.
  std::string set_name;
  if (auto found = index::filter_set_by_id(db, args.id); found && *found) set_name = (*found)->name;
  return index::with_undo(db, index::label_delete_filter_set(set_name), false,
                          [&] { return index::delete_filter_set_db(db, args.id); });
}

}  // namespace

void add_filter_set_commands(CommandTable& table) {
  using enum CommandClass;
  declare_library_command<NoArguments, std::vector<FilterSet>>(
      table, "list_filter_sets", Sync,
      [](const index::LibraryDb& db, NoArguments) { return index::list_filter_sets_db(db); });
  declare_library_command<SaveSetArgs, FilterSet>(table, "save_filter_set", Sync, save_filter_set);
  declare_library_command<RenameSetArgs, FilterSet>(table, "rename_filter_set", Sync, rename_filter_set);
  declare_library_command<IdArgs, void>(table, "delete_filter_set", Sync, delete_filter_set);
}

}  // namespace moxel::app
