// The user's own tags: tagging and untagging a selection (each one undo step), the tag use of a
// selection, the tag list with counts, the items of one tag and the tag filter of the view.
#include <type_traits>

#include "app/runtime/shared_services.hpp"
#include "app/browse/library_records.hpp"
#include "app/runtime/command_input.hpp"
#include "index/undo/undo_recording.hpp"
#include "index/undo/user_tags.hpp"

namespace moxel::app {

namespace {

using Ids = std::vector<std::int64_t>;

// Tagging or untagging a selection: one undo step, labelled with the number of ids as sent.
template <auto Label, auto Edit>
CommandAnswer tag_edit(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  Ids ids;
  std::string tag;
  in.required("ids", ids).required("tag", tag);
  if (in.failed()) return in.failure();
  const auto& db = *state->library;
  auto done = index::with_undo(db, Label(count_of(ids), tag), false, [&] { return Edit(db, ids, tag); });
  if constexpr (std::is_same_v<decltype(done), core::Status>)
    return answer_status(done);
  else
    return answer_result(done);
}

CommandAnswer tag_usage(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  Ids ids;
  in.required("ids", ids);
  if (in.failed()) return in.failure();
  return answer_result(index::user_tags_in_selection(*state->library, ids));
}

CommandAnswer user_tags(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  if (in.failed()) return in.failure();
  return answer_result(index::user_tag_counts(*state->library));
}

template <auto List>
CommandAnswer list_with_tag(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  std::string tag;
  in.required("tag", tag);
  if (in.failed()) return in.failure();
  return answer_result(List(*state->library, tag));
}

// A view filter, not a change of the catalogue: nothing is recorded for undo.
CommandAnswer set_user_tag_filter(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  std::optional<std::string> filter;
  in.optional("filter", filter);
  if (in.failed()) return in.failure();
  std::optional<core::UserTagFilter> choice;
  if (filter) {
    choice = core::parse_utag_filter_value(*filter);
    if (!choice) return answer_error(core::CoreError::invalid("unknown filter " + *filter));
  }
  return answer_status(index::set_utag_filter(*state->library, choice));
}

}  // namespace

void add_tag_commands(CommandTable& table) {
  using enum CommandClass;
  using enum StateNeed;
  table.add("tag_photos", Async, ReadsState, tag_edit<index::label_tag_photos, index::add_user_tag>);
  table.add("untag_photos", Async, ReadsState, tag_edit<index::label_untag_photos, index::remove_user_tag>);
  table.add("tag_usage", Async, ReadsState, tag_usage);
  table.add("user_tags", Sync, ReadsState, user_tags);
  table.add("list_tagged", Sync, ReadsState, list_with_tag<index::photos_with_user_tag>);
  table.add("list_tagged_ids", Sync, ReadsState, list_with_tag<index::ids_with_user_tag>);
  table.add("set_user_tag_filter", Sync, ReadsState, set_user_tag_filter);
}

}  // namespace moxel::app
