/*
 * Turns the journal rows an action has left into a labelled undo step, and builds the labels.
 * with_undo takes a number from begin_action, runs the change under it, clears it and calls
 * end_action, which passes to finish_undo_action and logs a failure. That function counts the
 * rows, then either drops them or puts a step on the manager's undo list, deletes the rows of
 * steps that fell out and sends the event. The label functions touch no shared state and only join
 * text.
 */
#include "index/undo/undo_recording.hpp"

#include "core/log.hpp"
#include "core/text.hpp"

namespace moxel::index {

namespace {

std::string trimmed(std::string_view text) { return std::string(core::trim_unicode_space(text)); }

// Gives the number of rows and the sorted names of the tables they touch, both read under one hold
// of the connection lock.
core::Result<std::pair<std::int64_t, std::vector<std::string>>> journal_summary(const LibraryDb& db,
                                                                                std::uint64_t action) {
  ConnectionGuard guard(db);
  const long long number = static_cast<long long>(action);
  MOXEL_ASSIGN_OR_RETURN(
      auto count, query_i64(guard.connection(), "SELECT COUNT(*) FROM temp.undo_journal WHERE action = ?1", {number}));
  MOXEL_ASSIGN_OR_RETURN(
      auto tables,
      query_column<std::string>(guard.connection(),
                                "SELECT DISTINCT tbl FROM temp.undo_journal WHERE action = ?1 ORDER BY tbl", {number}));
  return std::pair{count, std::move(tables)};
}

}  // namespace

core::Status finish_undo_action(const LibraryDb& db, std::uint64_t action, const std::string& label, bool quiet) {
  auto manager = undo_manager(db);
  if (!manager) return {};
  MOXEL_ASSIGN_OR_RETURN(auto summary, journal_summary(db, action));
  auto& [rows, tables] = summary;
  // Nothing tracked was changed, or the change was rolled back and its journal rows went with it.
  // The redo list stays usable and no event is sent.
  if (rows == 0) return {};
  const std::uint64_t single[] = {action};
  // The count alone is not enough. If 10001 rows were journalled and a partial rollback then
  // removed 500, the table holds 9501, within the limit of 10000, yet rows written after that were
  // left out. A step with gaps could not be undone properly, so it is dropped.
  if (rows > manager->max_rows_per_step || journal_left_out_rows(*manager, action))
    return forget_undo_actions(db, single);

  std::vector<std::uint64_t> to_forget;
  UndoEvent event{"done", label, !quiet, std::move(tables), {}};
  {
    // The lock is held just for the list changes. It is released before the connection lock is
    // taken to delete rows and before the listener runs.
    core::MutexLock lock(manager->history_mutex);
    auto& history = manager->history();
    // A new change ends the chance to redo: the images of those steps describe rows as they were
    // before it.
    for (const auto& step : history.redo) to_forget.push_back(step.action);
    history.redo.clear();
    history.undo.push_back({label, action});
    // Each call adds one step, so removing one is enough: the 51st step pushes out the oldest and
    // 50 remain.
    if (history.undo.size() > UndoManager::kMaxUndoSteps) {
      to_forget.push_back(history.undo.front().action);
      history.undo.erase(history.undo.begin());
    }
    // The redo label stays unset, matching the list just cleared.
    event.state.undo = history.undo.back().label;
  }
  MOXEL_RETURN_IF_ERROR(forget_undo_actions(db, to_forget));
  emit_undo_event(*manager, event);
  return {};
}

// Uses the same comparison as finish_undo_action: with a limit of 10000, a change of 10000 rows
// can be kept and one of 10001 cannot. Without a manager it answers false, and with_undo then runs
// the change unrecorded.
bool too_large_for_undo(const LibraryDb& db, std::int64_t rows) {
  auto manager = undo_manager(db);
  return manager && rows > manager->max_rows_per_step;
}

namespace undo_detail {

// A nested call gets no number, so its rows fall under the outer action and become part of that
// one step. Numbers start at 1, which leaves 0 as the unset value, and a number is used up even if
// no step is kept.
std::optional<std::uint64_t> begin_action(const LibraryDb& db) {
  if (current_undo_action()) return std::nullopt;
  auto manager = undo_manager(db);
  if (!manager) return std::nullopt;
  core::MutexLock lock(manager->history_mutex);
  return ++manager->history().last_action;
}

// The change has already run by now, so a failure to keep its step is logged and not passed on;
// the caller still gets the result of the change itself.
void end_action(const LibraryDb& db, std::uint64_t action, const std::string& label, bool quiet) {
  auto kept = finish_undo_action(db, action, label, quiet);
  if (!kept.ok()) core::log_line("[undo] could not keep \"" + label + "\": " + core::user_message(kept.error()));
}

}  // namespace undo_detail

// Adds a plain s for every number but 1: 0 gives "0 faces" and 3 gives "3 faces". Nouns with
// another plural do not fit.
std::string count_phrase(std::int64_t n, std::string_view noun) {
  if (n == 1) return "1 " + std::string(noun);
  return std::to_string(n) + " " + std::string(noun) + "s";
}

// A missing name and an empty one both read "a group".
std::string person_label(const std::optional<std::string>& person_name) {
  return person_name && !person_name->empty() ? *person_name : "a group";
}

std::string slideshow_label(const std::optional<std::string>& slideshow_name) {
  return slideshow_name ? *slideshow_name : "a slideshow";
}

std::string label_confirm_person(const std::optional<std::string>& name) { return "Confirmed " + person_label(name); }
std::string label_hide_person(const std::optional<std::string>& name) { return "Hid " + person_label(name); }
std::string label_unhide_person(const std::optional<std::string>& name) { return "Showed " + person_label(name); }
std::string label_set_person_cover(const std::optional<std::string>& name) {
  return "Changed the picture of " + person_label(name);
}
// The new name decides the wording after trimming: "  Grandma " gives "Named Grandma", while none
// or only spaces counts as clearing and shows the old name.
std::string label_rename_person(const std::optional<std::string>& new_name,
                                const std::optional<std::string>& old_name) {
  const std::string name = new_name ? trimmed(*new_name) : std::string();
  return name.empty() ? "Cleared the name of " + person_label(old_name) : "Named " + name;
}
std::string label_assign_group(const std::optional<std::string>& from, const std::optional<std::string>& into) {
  return "Joined " + person_label(from) + " to " + person_label(into);
}
std::string label_confirm_faces(std::int64_t faces) { return "Confirmed " + count_phrase(faces, "face"); }
std::string label_reject_faces(std::int64_t faces) { return "Took " + count_phrase(faces, "face") + " off a person"; }
std::string label_ignore_faces(std::int64_t faces) { return "Ignored " + count_phrase(faces, "face"); }
std::string label_unignore_faces(std::int64_t faces) { return "Stopped ignoring " + count_phrase(faces, "face"); }
std::string label_move_faces(std::int64_t faces, const std::optional<std::string>& person) {
  return "Moved " + count_phrase(faces, "face") + " to " + person_label(person);
}
std::string label_split_group(const std::optional<std::string>& name) { return "Split " + person_label(name); }
// A name of only spaces is treated like no name, so the label then mentions just the faces.
std::string label_new_person_from_faces(const std::optional<std::string>& name, std::int64_t faces) {
  const std::string given = name ? trimmed(*name) : std::string();
  if (given.empty()) return "Started a person from " + count_phrase(faces, "face");
  return "Started " + given + " from " + count_phrase(faces, "face");
}
std::string label_tag_photos(std::int64_t photos, std::string_view tag) {
  return "Tagged " + count_phrase(photos, "photo") + " " + trimmed(tag);
}
std::string label_untag_photos(std::int64_t photos, std::string_view tag) {
  return "Took the tag " + trimmed(tag) + " off " + count_phrase(photos, "photo");
}
std::string label_hide_photos(std::int64_t photos) { return "Hid " + count_phrase(photos, "photo"); }
std::string label_unhide_photos(std::int64_t photos) { return "Showed " + count_phrase(photos, "photo"); }
std::string label_make_private(std::int64_t photos) { return "Made " + count_phrase(photos, "photo") + " private"; }
std::string label_release_private(std::int64_t photos) {
  return "Took " + count_phrase(photos, "photo") + " out of private";
}
std::string label_pick_photo(bool picked) { return picked ? "Picked a photo" : "Took a photo off the picks"; }
std::string label_pick_many(std::int64_t photos) { return "Picked " + count_phrase(photos, "photo"); }
std::string label_clear_picks(std::int64_t picks) { return "Cleared " + count_phrase(picks, "pick"); }
// Follows the same rule as label_rename_person: a name that is empty after trimming means the name
// was cleared.
std::string label_rename_trip(std::string_view name) {
  const std::string given = trimmed(name);
  return given.empty() ? "Cleared a trip's name" : "Named a trip " + given;
}
std::string label_save_contact(bool existing, std::string_view nickname) {
  return (existing ? "Changed the contact " : "Added the contact ") + trimmed(nickname);
}
// Shows the nickname exactly as passed, where label_save_contact trims it first.
std::string label_delete_contact(std::string_view nickname) { return "Deleted the contact " + std::string(nickname); }
std::string label_save_filter_set(std::string_view name) { return "Saved the filter set " + trimmed(name); }
std::string label_rename_filter_set(std::string_view name) { return "Renamed the filter set to " + trimmed(name); }
std::string label_delete_filter_set(std::string_view name) { return "Deleted the filter set " + std::string(name); }
std::string label_slideshow_add(std::int64_t photos, const std::optional<std::string>& name) {
  return "Added " + count_phrase(photos, "photo") + " to " + slideshow_label(name);
}

}  // namespace moxel::index
