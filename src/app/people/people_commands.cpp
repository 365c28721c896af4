// The People screen and the faces of Browse: listings, suggestions and every edit of people and
// faces. Edits run as one recorded undo step each. The asynchronous edits answer a failure with the
// error's display text; the synchronous commands with its user sentence.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/runtime/shared_services.hpp"
#include "app/runtime/command_input.hpp"
#include "app/people/people_records.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "index/people/face_edits.hpp"
#include "index/people/face_grouping.hpp"
#include "index/people/face_lists.hpp"
#include "index/people/faces.hpp"
#include "index/people/people_overview.hpp"
#include "index/people/person_edits.hpp"
#include "index/people/person_suggestions.hpp"
#include "index/undo/undo_recording.hpp"

namespace moxel::app {

namespace {

using FaceIds = std::vector<std::int64_t>;

// The person's stored name for undo labels; none also when it cannot be read.
std::optional<std::string> name_for_label(const index::LibraryDb& db, std::int64_t person) {
  auto name = index::person_name(db, person);
  core::log_if_failed(name, "[people] reading the name of a person for an undo label");
  return name.ok() ? *name : std::nullopt;
}

// The failure of an asynchronous people command: the display text, kind prefix first.
template <class T>
CommandAnswer answer_async(const core::Result<T>& result) {
  if (!result) return answer_display(result.error());
  return answer_value(*result);
}

CommandAnswer answer_async(const core::Status& status) {
  if (!status) return answer_display(status.error());
  return answer_null();
}

// After an edit that may leave faces to regroup; the people status goes out whatever the outcome.
void regroup_faces_and_notify(const SharedServices& state) {
  core::log_if_failed(index::group_unconfirmed_faces(*state.library), "[people] regrouping faces");
  if (state.people_service) state.people_service->publish_status();
}

// An asynchronous edit that may leave faces to regroup, as one undo step; the faces are regrouped
// only when it went through.
template <class Edit>
CommandAnswer edit_then_regroup(const SharedServices& state, const std::string& label, Edit edit) {
  auto done = index::with_undo(*state.library, label, false, edit);
  if (done.ok()) regroup_faces_and_notify(state);
  return answer_async(done);
}

CommandAnswer list_people(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  if (in.failed()) return in.failure();
  return answer_result(index::list_people_db(*state->library));
}

CommandAnswer faces_for(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  std::int64_t photo = 0;
  in.required("photoId", photo);
  if (in.failed()) return in.failure();
  return answer_result(index::faces_of_photo(*state->library, photo));
}

CommandAnswer face_overview(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  if (in.failed()) return in.failure();
  return answer_result(index::people_counts(*state->library));
}

CommandAnswer unsorted_faces(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  std::optional<std::int64_t> offset, limit;
  in.optional("offset", offset).optional("limit", limit);
  if (in.failed()) return in.failure();
  return answer_result(index::list_unsorted_faces(*state->library, page_offset(offset), page_limit(limit, 500)));
}

CommandAnswer ignored_faces(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  std::optional<std::int64_t> offset, limit;
  in.optional("offset", offset).optional("limit", limit);
  if (in.failed()) return in.failure();
  return answer_result(index::list_ignored_faces(*state->library, page_offset(offset), page_limit(limit, 500)));
}

CommandAnswer suggest_for_faces(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  FaceIds ids;
  in.required("faceIds", ids);
  if (in.failed()) return in.failure();
  return answer_result(index::suggest_people_for_faces(*state->library, ids));
}

CommandAnswer suggest_for_group(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  std::int64_t id = 0;
  in.required("id", id);
  if (in.failed()) return in.failure();
  return answer_result(index::suggest_people_for_group(*state->library, id));
}

CommandAnswer list_face_people(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  index::FaceView view{};
  in.required("view", view);
  if (in.failed()) return in.failure();
  return answer_result(index::face_people_rows(*state->library, view));
}

CommandAnswer faces_of_person(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  std::int64_t person = 0;
  std::optional<std::int64_t> offset, limit;
  index::FaceOrder order{};
  in.required("personId", person).optional("offset", offset).optional("limit", limit).required("order", order);
  if (in.failed()) return in.failure();
  return answer_result(
      index::person_faces(*state->library, person, page_offset(offset), page_limit(limit, 5000), order));
}

// The synchronous person edits: the label from the name before the change.
template <class Edit>
CommandAnswer person_edit(const CommandCall& call, const Services& slot,
                          std::string (*label)(const std::optional<std::string>&), Edit edit) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  std::int64_t id = 0;
  in.required("id", id);
  if (in.failed()) return in.failure();
  const index::LibraryDb& db = *state->library;
  return answer_status(index::with_undo(db, label(name_for_label(db, id)), false, [&] { return edit(db, id); }));
}

CommandAnswer hide_person(const CommandCall& call, const Services& slot) {
  return person_edit(call, slot, index::label_hide_person, index::mark_person_hidden);
}

CommandAnswer unhide_person(const CommandCall& call, const Services& slot) {
  return person_edit(call, slot, index::label_unhide_person, index::mark_person_visible);
}

CommandAnswer set_person_cover(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  std::int64_t person = 0;
  std::optional<std::int64_t> face;
  in.required("person", person).optional("face", face);
  if (in.failed()) return in.failure();
  const index::LibraryDb& db = *state->library;
  return answer_status(index::with_undo(db, index::label_set_person_cover(name_for_label(db, person)), false,
                                        [&] { return index::set_cover_face(db, person, face); }));
}

// The synchronous face-list edits: the label from the number of ids as sent.
CommandAnswer face_edit(const CommandCall& call, const Services& slot, std::string (*label)(std::int64_t),
                        core::Status (*edit)(const index::LibraryDb&, std::span<const std::int64_t>)) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  FaceIds ids;
  in.required("faceIds", ids);
  if (in.failed()) return in.failure();
  const index::LibraryDb& db = *state->library;
  return answer_status(index::with_undo(db, label(count_of(ids)), false, [&] { return edit(db, ids); }));
}

CommandAnswer confirm_faces(const CommandCall& call, const Services& slot) {
  return face_edit(call, slot, index::label_confirm_faces, index::mark_faces_confirmed);
}
CommandAnswer ignore_faces(const CommandCall& call, const Services& slot) {
  return face_edit(call, slot, index::label_ignore_faces, index::mark_faces_ignored);
}
CommandAnswer unignore_faces(const CommandCall& call, const Services& slot) {
  return face_edit(call, slot, index::label_unignore_faces, index::unmark_faces_ignored);
}
CommandAnswer reject_faces(const CommandCall& call, const Services& slot) {
  return face_edit(call, slot, index::label_reject_faces, index::reject_faces_from_person);
}

CommandAnswer rename_person(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  std::int64_t id = 0;
  std::optional<std::string> name;
  in.required("id", id).optional("name", name);
  if (in.failed()) return in.failure();
  const index::LibraryDb& db = *state->library;
  const std::string label = index::label_rename_person(name, name_for_label(db, id));
  auto named = index::with_undo(db, label, false, [&] { return index::set_person_name(db, id, name); });
  if (named.ok() && !core::trim_unicode_space(name.value_or("")).empty()) regroup_faces_and_notify(*state);
  return answer_async(named);
}

CommandAnswer move_faces(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  FaceIds ids;
  std::int64_t person = 0;
  in.required("faceIds", ids).required("personId", person);
  if (in.failed()) return in.failure();
  const index::LibraryDb& db = *state->library;
  const std::string label = index::label_move_faces(count_of(ids), name_for_label(db, person));
  return edit_then_regroup(*state, label, [&] { return index::move_faces_to_person(db, ids, person); });
}

CommandAnswer assign_group(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  std::int64_t from = 0, into = 0;
  in.required("from", from).required("into", into);
  if (in.failed()) return in.failure();
  const index::LibraryDb& db = *state->library;
  const std::string label = index::label_assign_group(name_for_label(db, from), name_for_label(db, into));
  return edit_then_regroup(*state, label, [&] { return index::join_people(db, from, into); });
}

CommandAnswer confirm_person(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  std::int64_t id = 0;
  in.required("id", id);
  if (in.failed()) return in.failure();
  const index::LibraryDb& db = *state->library;
  const std::string label = index::label_confirm_person(name_for_label(db, id));
  return edit_then_regroup(*state, label, [&] { return index::mark_person_confirmed(db, id); });
}

CommandAnswer split_group(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  std::int64_t id = 0;
  in.required("id", id);
  if (in.failed()) return in.failure();
  const index::LibraryDb& db = *state->library;
  const std::string label = index::label_split_group(name_for_label(db, id));
  return answer_async(index::with_undo(db, label, false, [&] { return index::split_person(db, id); }));
}

CommandAnswer new_person_from_faces(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  FaceIds ids;
  std::optional<std::string> name;
  in.required("faceIds", ids).optional("name", name);
  if (in.failed()) return in.failure();
  const index::LibraryDb& db = *state->library;
  const std::string label = index::label_new_person_from_faces(name, count_of(ids));
  return edit_then_regroup(*state, label, [&] { return index::start_person_from_faces(db, ids, name); });
}

CommandAnswer tidy_faces(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  if (in.failed()) return in.failure();
  auto grouped = index::group_unconfirmed_faces(*state->library);
  if (!grouped.ok()) return answer_display(grouped.error());
  return answer_value(*grouped == index::GroupingOutcome::Done);
}

}  // namespace

void add_people_commands(CommandTable& table) {
  using enum CommandClass;
  using enum StateNeed;
  table.add("list_people", Sync, ReadsState, list_people);
  table.add("faces_for", Sync, ReadsState, faces_for);
  table.add("face_overview", Sync, ReadsState, face_overview);
  table.add("unsorted_faces", Sync, ReadsState, unsorted_faces);
  table.add("ignored_faces", Sync, ReadsState, ignored_faces);
  table.add("suggest_for_faces", Sync, ReadsState, suggest_for_faces);
  table.add("suggest_for_group", Sync, ReadsState, suggest_for_group);
  table.add("hide_person", Sync, ReadsState, hide_person);
  table.add("confirm_faces", Sync, ReadsState, confirm_faces);
  table.add("ignore_faces", Sync, ReadsState, ignore_faces);
  table.add("unignore_faces", Sync, ReadsState, unignore_faces);
  table.add("list_face_people", Sync, ReadsState, list_face_people);
  table.add("faces_of_person", Sync, ReadsState, faces_of_person);
  table.add("set_person_cover", Sync, ReadsState, set_person_cover);
  table.add("reject_faces", Sync, ReadsState, reject_faces);
  table.add("unhide_person", Sync, ReadsState, unhide_person);
  table.add("rename_person", Async, ReadsState, ErrorForm::Text, rename_person);
  table.add("move_faces", Async, ReadsState, ErrorForm::Text, move_faces);
  table.add("assign_group", Async, ReadsState, ErrorForm::Text, assign_group);
  table.add("confirm_person", Async, ReadsState, ErrorForm::Text, confirm_person);
  table.add("split_group", Async, ReadsState, ErrorForm::Text, split_group);
  table.add("new_person_from_faces", Async, ReadsState, ErrorForm::Text, new_person_from_faces);
  table.add("tidy_faces", Async, ReadsState, ErrorForm::Text, tidy_faces);
}

}  // namespace moxel::app
