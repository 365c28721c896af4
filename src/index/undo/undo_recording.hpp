// Recording one user action as an undo step: `with_undo` runs a change under a fresh action number
// and keeps the journal rows it left as one labelled step. The change takes the connection lock and
// opens its own transaction, so its rows and its journal rows commit or roll back together.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/core_error.hpp"
#include "index/library_db.hpp"
#include "index/undo/undo_journal.hpp"

namespace moxel::index {

// Keeps the action's rows as a step (or forgets them when there are too many) and sends the event.
core::Status finish_undo_action(const LibraryDb& db, std::uint64_t action, const std::string& label, bool quiet);

namespace undo_detail {
// None when the change joins an action already running on this thread (or undo is off).
std::optional<std::uint64_t> begin_action(const LibraryDb& db);
void end_action(const LibraryDb& db, std::uint64_t action, const std::string& label, bool quiet);

struct ActionScope {
  ~ActionScope() { clear_current_undo_action(); }
};
}  // namespace undo_detail

// Runs `change` (a callable answering a core::Result) as one recorded action; answers its result.
template <class Change>
auto with_undo(const LibraryDb& db, const std::string& label, bool quiet, Change&& change) -> decltype(change()) {
  const auto action = undo_detail::begin_action(db);
  if (!action) return change();
  std::optional<decltype(change())> result;
  {
    undo_detail::ActionScope scope;  // clears the action on every way out, exceptions included
    set_current_undo_action(*action);
    result.emplace(change());
  }
  undo_detail::end_action(db, *action, label, quiet);
  return std::move(*result);
}

// True when a change that writes more than `rows` journal rows could keep no undo step.
bool too_large_for_undo(const LibraryDb& db, std::int64_t rows);

// `with_undo` for a change known beforehand to write `rows` journal rows: when no step of that
// size would be kept, the change runs unrecorded, so that its rows are not written only to be
// dropped. Inside an action already running the change joins it as `with_undo` does.
template <class Change>
auto with_undo_sized(const LibraryDb& db, const std::string& label, bool quiet, std::int64_t rows, Change&& change)
    -> decltype(change()) {
  if (!current_undo_action() && too_large_for_undo(db, rows)) {
    // The action number is spent, as a step too large to keep spends it.
    static_cast<void>(undo_detail::begin_action(db));
    return change();
  }
  return with_undo(db, label, quiet, std::forward<Change>(change));
}

// Labels of the recorded commands, formed before the change from its arguments and the data
// before it. `person_name` / `slideshow_name` are none when there is no such row or no name.
std::string count_phrase(std::int64_t n, std::string_view noun);
std::string person_label(const std::optional<std::string>& person_name);
std::string slideshow_label(const std::optional<std::string>& slideshow_name);

std::string label_confirm_person(const std::optional<std::string>& name);
std::string label_hide_person(const std::optional<std::string>& name);
std::string label_unhide_person(const std::optional<std::string>& name);
std::string label_set_person_cover(const std::optional<std::string>& name);
std::string label_rename_person(const std::optional<std::string>& new_name, const std::optional<std::string>& old_name);
std::string label_assign_group(const std::optional<std::string>& from, const std::optional<std::string>& into);
std::string label_confirm_faces(std::int64_t faces);
std::string label_reject_faces(std::int64_t faces);
std::string label_ignore_faces(std::int64_t faces);
std::string label_unignore_faces(std::int64_t faces);
std::string label_move_faces(std::int64_t faces, const std::optional<std::string>& person);
std::string label_split_group(const std::optional<std::string>& name);
std::string label_new_person_from_faces(const std::optional<std::string>& name, std::int64_t faces);
std::string label_tag_photos(std::int64_t photos, std::string_view tag);
std::string label_untag_photos(std::int64_t photos, std::string_view tag);
std::string label_hide_photos(std::int64_t photos);
std::string label_unhide_photos(std::int64_t photos);
std::string label_make_private(std::int64_t photos);
std::string label_release_private(std::int64_t photos);
std::string label_pick_photo(bool picked);         // recorded quietly
std::string label_pick_many(std::int64_t photos);  // pick_many and pick_all_matching
std::string label_clear_picks(std::int64_t picks);
std::string label_rename_trip(std::string_view name);
std::string label_save_contact(bool existing, std::string_view nickname);
std::string label_delete_contact(std::string_view nickname);
std::string label_save_filter_set(std::string_view name);
std::string label_rename_filter_set(std::string_view name);
std::string label_delete_filter_set(std::string_view name);
std::string label_slideshow_add(std::int64_t photos, const std::optional<std::string>& name);

}  // namespace moxel::index
