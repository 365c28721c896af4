// The user's own tags: tagging and untagging a selection (each one undo step), the tag use of a
// selection, the tag list with counts, the items of one tag and the tag filter of the view.
#include <type_traits>

#include "app/runtime/state_services.hpp"
#include "app/browse/library_records.hpp"
#include "app/runtime/state_command.hpp"
#include "app/browse/photo_ids_args.hpp"
#include "index/undo/undo_recording.hpp"
#include "index/undo/user_tags.hpp"
#include "core/shown_value.hpp"

namespace moxel::app {

namespace {

using Ids = std::vector<std::int64_t>;

struct TagEditArgs {
  Ids ids;
  std::string tag;
  static constexpr auto json_fields() {
    return std::tuple{core::json_field("ids", &TagEditArgs::ids), core::json_field("tag", &TagEditArgs::tag)};
  }
};

struct TagArgs {
  std::string tag;
  static constexpr auto json_fields() { return std::tuple{core::json_field("tag", &TagArgs::tag)}; }
};

struct TagFilterArgs {
  std::optional<std::string> filter;
  static constexpr auto json_fields() { return std::tuple{core::json_field("filter", &TagFilterArgs::filter)}; }
};

// Tagging or untagging a selection: one undo step, labelled with the number of ids as sent.
template <auto Label, auto Edit>
void declare_tag_edit(CommandTable& table, std::string_view name) {
  using Answer =
      ResultValue<std::invoke_result_t<decltype(Edit), const index::LibraryDb&, const Ids&, const std::string&>>;
  declare_library_command<TagEditArgs, Answer>(table, name, CommandClass::Async,
                                               [](const index::LibraryDb& db, const TagEditArgs& args) {
                                                 return index::with_undo(db, Label(count_of(args.ids), args.tag), false,
                                                                         [&] { return Edit(db, args.ids, args.tag); });
                                               });
}

template <auto List>
void declare_list_with_tag(CommandTable& table, std::string_view name) {
  using Answer = ResultValue<std::invoke_result_t<decltype(List), const index::LibraryDb&, const std::string&>>;
  declare_library_command<TagArgs, Answer>(
      table, name, CommandClass::Sync,
      [](const index::LibraryDb& db, const TagArgs& args) { return List(db, args.tag); });
}

// A view filter, not a change of the catalogue: nothing is recorded for undo.
core::Status set_user_tag_filter(const index::LibraryDb& db, const TagFilterArgs& args) {
  std::optional<core::UserTagFilter> choice;
  if (args.filter) {
    choice = core::parse_utag_filter_value(*args.filter);
    if (!choice) return core::CoreError::invalid("unknown filter " + core::shown_value(*args.filter));
  }
  return index::set_utag_filter(db, choice);
}

}  // namespace

void add_tag_commands(CommandTable& table) {
  using enum CommandClass;
  declare_tag_edit<index::label_tag_photos, index::add_user_tag>(table, "tag_photos");
  declare_tag_edit<index::label_untag_photos, index::remove_user_tag>(table, "untag_photos");
  declare_library_command<IdsArgs, std::vector<index::TagUsage>>(
      table, "tag_usage", Async,
      [](const index::LibraryDb& db, const IdsArgs& args) { return index::user_tags_in_selection(db, args.ids); });
  declare_library_command<NoArguments, std::vector<index::UserTagCount>>(
      table, "user_tags", Sync, [](const index::LibraryDb& db, NoArguments) { return index::user_tag_counts(db); });
  declare_list_with_tag<index::photos_with_user_tag>(table, "list_tagged");
  declare_list_with_tag<index::ids_with_user_tag>(table, "list_tagged_ids");
  declare_library_command<TagFilterArgs, void>(table, "set_user_tag_filter", Sync, set_user_tag_filter);
}

}  // namespace moxel::app
