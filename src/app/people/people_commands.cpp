// The People screen and the faces of Browse: listings, suggestions and every edit of people and
// faces. Edits run as one recorded undo step each. The asynchronous edits answer a failure with the
// error's display text; the synchronous commands with its user sentence.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/runtime/state_services.hpp"
#include "app/runtime/state_command.hpp"
#include "app/people/people_records.hpp"
#include "analysis/model_services.hpp"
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

// The JSON keys are written out as text in this and the following argument records, so renaming a
// C++ field leaves the commands' wire form as it was, while changing a key breaks its callers.
struct PhotoFacesArgs {
  std::int64_t photo_id = 0;
  static constexpr auto json_fields() { return std::tuple{core::json_field("photoId", &PhotoFacesArgs::photo_id)}; }
};

// Shared by the unsorted and ignored listings. A missing offset or limit stays empty here and is
// settled by page_offset and page_limit when the command runs.
struct FacePageArgs {
  std::optional<std::int64_t> offset;
  std::optional<std::int64_t> limit;
  static constexpr auto json_fields() {
    return std::tuple{core::json_field("offset", &FacePageArgs::offset),
                      core::json_field("limit", &FacePageArgs::limit)};
  }
};

// The ids are kept as sent: nothing here sorts them or removes repeats, so a list of 7, 7 reaches
// the edit, and the count in its undo label, as two ids.
struct FaceIdsArgs {
  FaceIds face_ids;
  static constexpr auto json_fields() { return std::tuple{core::json_field("faceIds", &FaceIdsArgs::face_ids)}; }
};

struct FaceViewArgs {
  index::FaceView view{};
  static constexpr auto json_fields() { return std::tuple{core::json_field("view", &FaceViewArgs::view)}; }
};

struct PersonFacesArgs {
  std::int64_t person_id = 0;
  std::optional<std::int64_t> offset;
  std::optional<std::int64_t> limit;
  index::FaceOrder order{};
  static constexpr auto json_fields() {
    using R = PersonFacesArgs;
    return std::tuple{core::json_field("personId", &R::person_id), core::json_field("offset", &R::offset),
                      core::json_field("limit", &R::limit), core::json_field("order", &R::order)};
  }
};

// A missing face reaches set_cover_face as an empty optional and not as id 0, so "no face given"
// stays distinct from any number.
struct CoverArgs {
  std::int64_t person = 0;
  std::optional<std::int64_t> face;
  static constexpr auto json_fields() {
    return std::tuple{core::json_field("person", &CoverArgs::person), core::json_field("face", &CoverArgs::face)};
  }
};

// A missing name is allowed and is handed on as such to the label and the edit; only the decision
// to regroup treats it like a blank one.
struct RenameArgs {
  std::int64_t id = 0;
  std::optional<std::string> name;
  static constexpr auto json_fields() {
    return std::tuple{core::json_field("id", &RenameArgs::id), core::json_field("name", &RenameArgs::name)};
  }
};

struct MoveFacesArgs {
  FaceIds face_ids;
  std::int64_t person_id = 0;
  static constexpr auto json_fields() {
    return std::tuple{core::json_field("faceIds", &MoveFacesArgs::face_ids),
                      core::json_field("personId", &MoveFacesArgs::person_id)};
  }
};

// Both ids have the same type, so a swapped pair would still compile. The label and join_people
// both take `from` first and `into` second.
struct AssignArgs {
  std::int64_t from = 0;
  std::int64_t into = 0;
  static constexpr auto json_fields() {
    return std::tuple{core::json_field("from", &AssignArgs::from), core::json_field("into", &AssignArgs::into)};
  }
};

// The name may be missing; the label and the edit then both receive the empty optional.
struct NewPersonArgs {
  FaceIds face_ids;
  std::optional<std::string> name;
  static constexpr auto json_fields() {
    return std::tuple{core::json_field("faceIds", &NewPersonArgs::face_ids),
                      core::json_field("name", &NewPersonArgs::name)};
  }
};

// The person's stored name for undo labels; none also when it cannot be read.
std::optional<std::string> name_for_label(const index::LibraryDb& db, std::int64_t person) {
  // A failed read is logged and then looks the same as a person without a name. The label is only
  // wording, so a failure here does not stop the edit it belongs to.
  auto name = index::person_name(db, person);
  core::log_if_failed(name, "[people] reading the name of a person for an undo label");
  return name.ok() ? *name : std::nullopt;
}

// The failure of an asynchronous people command: the display text, kind prefix first.
template <class T>
CommandAnswer answer_async(const core::Result<T>& result) {
  // For edits that yield a value, which becomes the command's answer. edit_then_regroup relies on
  // the overloads: the type its edit returns picks this one or the one for a bare status.
  if (!result) return answer_display(result.error());
  return answer_value(*result);
}

// For edits that yield nothing: success is answered with null.
CommandAnswer answer_async(const core::Status& status) {
  if (!status) return answer_display(status.error());
  return answer_null();
}

// After an edit that may leave faces to regroup; the people status goes out whatever the outcome.
void regroup_faces_and_notify(const index::LibraryDb& db, const AnalysisServices& models) {
  // The edit has already gone through at this point, so a failed grouping is only logged and the
  // command still answers with the edit's own success.
  if (auto grouped = index::group_unconfirmed_faces(db); !grouped.ok()) index::log_regroup_failure(grouped.error());
  // Sent after the grouping, so that it does not announce a state the grouping is about to change.
  // Without a people service there is nothing to publish and the step is skipped.
  if (models.people_service) models.people_service->publish_status();
}

// An asynchronous edit that may leave faces to regroup, as one undo step; the faces are regrouped
// only when it went through.
template <class Edit>
CommandAnswer edit_then_regroup(const index::LibraryDb& db, const AnalysisServices& models, const std::string& label,
                                Edit edit) {
  // Only the edit runs inside with_undo; the grouping is called after it has returned. `done` is a
  // status or a result with a value, depending on what the edit returns.
  auto done = index::with_undo(db, label, false, edit);
  if (done.ok()) regroup_faces_and_notify(db, models);
  return answer_async(done);
}

// The synchronous person edits: the label from the name before the change.
template <auto Label, auto Edit>
core::Status person_edit(const index::LibraryDb& db, const IdArgs& args) {
  // The label is an argument, so the name is read before with_undo starts the edit. Label and Edit
  // are template parameters, which makes each pair a plain function with the signature the command
  // table takes. No regroup follows, and no people status is published from here.
  return index::with_undo(db, Label(name_for_label(db, args.id)), false, [&] { return Edit(db, args.id); });
}

// Written out by itself because the edit needs the face as well as the person, while person_edit
// passes on an id alone.
core::Status set_person_cover(const index::LibraryDb& db, const CoverArgs& args) {
  return index::with_undo(db, index::label_set_person_cover(name_for_label(db, args.person)), false,
                          [&] { return index::set_cover_face(db, args.person, args.face); });
}

// The synchronous face-list edits: the label from the number of ids as sent.
template <auto Label, auto Edit>
core::Status face_edit(const index::LibraryDb& db, const FaceIdsArgs& args) {
  // As in person_edit, no regroup follows: an edit that must regroup needs the analysis services
  // too and goes through edit_then_regroup instead.
  return index::with_undo(db, Label(count_of(args.face_ids)), false, [&] { return Edit(db, args.face_ids); });
}

CommandAnswer rename_person(const LibraryService& library, const AnalysisServices& models, const RenameArgs& args) {
  const index::LibraryDb& db = *library.library;
  // Built before the edit, since afterwards the stored name would already be the new one and the
  // label could not tell the old name.
  const std::string label = index::label_rename_person(args.name, name_for_label(db, args.id));
  auto named = index::with_undo(db, label, false, [&] { return index::set_person_name(db, args.id, args.name); });
  // A missing name, "" and one made only of spaces all trim to empty and skip the regroup; "Anna"
  // causes it. This extra condition is why the function does not use edit_then_regroup. Trimming
  // serves the test alone: set_person_name received the name as it was sent.
  if (named.ok() && !core::trim_unicode_space(args.name.value_or("")).empty()) regroup_faces_and_notify(db, models);
  return answer_async(named);
}

CommandAnswer move_faces(const LibraryService& library, const AnalysisServices& models, const MoveFacesArgs& args) {
  const index::LibraryDb& db = *library.library;
  const std::string label = index::label_move_faces(count_of(args.face_ids), name_for_label(db, args.person_id));
  // The lambda borrows `db` and `args`, which is sound because edit_then_regroup runs it to the
  // end before returning. The same holds for the edits below.
  return edit_then_regroup(db, models, label,
                           [&] { return index::move_faces_to_person(db, args.face_ids, args.person_id); });
}

CommandAnswer assign_group(const LibraryService& library, const AnalysisServices& models, const AssignArgs& args) {
  const index::LibraryDb& db = *library.library;
  // Both names are read before the join, while neither person has been changed by it.
  const std::string label = index::label_assign_group(name_for_label(db, args.from), name_for_label(db, args.into));
  return edit_then_regroup(db, models, label, [&] { return index::join_people(db, args.from, args.into); });
}

// Unlike hiding a person, confirming one is followed by a regroup and a people status, so it takes
// the analysis services and cannot be a person_edit.
CommandAnswer confirm_person(const LibraryService& library, const AnalysisServices& models, const IdArgs& args) {
  const index::LibraryDb& db = *library.library;
  const std::string label = index::label_confirm_person(name_for_label(db, args.id));
  return edit_then_regroup(db, models, label, [&] { return index::mark_person_confirmed(db, args.id); });
}

// Recorded as an undo step but without the regroup and status of its neighbours, so the library is
// all it needs. The number split_person returns is the answer.
CommandAnswer split_group(const index::LibraryDb& db, const IdArgs& args) {
  const std::string label = index::label_split_group(name_for_label(db, args.id));
  return answer_async(index::with_undo(db, label, false, [&] { return index::split_person(db, args.id); }));
}

CommandAnswer new_person_from_faces(const LibraryService& library, const AnalysisServices& models,
                                    const NewPersonArgs& args) {
  const index::LibraryDb& db = *library.library;
  // The person does not exist yet and has no stored name to look up, so the label uses the
  // requested name and the number of faces sent.
  const std::string label = index::label_new_person_from_faces(args.name, count_of(args.face_ids));
  return edit_then_regroup(db, models, label,
                           [&] { return index::start_person_from_faces(db, args.face_ids, args.name); });
}

// Runs the same grouping that follows the edits, but here it is the whole command, so its failure
// is answered and not just logged. It is not wrapped in with_undo, so no undo step is recorded by
// this function.
CommandAnswer tidy_faces(const index::LibraryDb& db, NoArguments) {
  auto grouped = index::group_unconfirmed_faces(db);
  if (!grouped.ok()) return answer_display(grouped.error());
  // Any outcome other than Done is answered as false, not as an error, so a caller must look at
  // the value to know that the grouping was completed.
  return answer_value(*grouped == index::GroupingOutcome::Done);
}

}  // namespace

// Ties each command word to its argument record, its answer type and its handler. Handlers that
// need only the database are declared as library commands; those that regroup are declared with
// both services, named in the order of the handler's parameters. The command words are what
// callers send, so they must stay as they are even when a handler is renamed.
void add_people_commands(CommandTable& table) {
  using enum CommandClass;
  using Db = const index::LibraryDb&;
  declare_library_command<NoArguments, std::vector<NamedPerson>>(
      table, "list_people", Sync, [](Db db, NoArguments) { return index::list_people_db(db); });
  declare_library_command<PhotoFacesArgs, std::vector<PhotoFace>>(
      table, "faces_for", Sync,
      [](Db db, const PhotoFacesArgs& args) { return index::faces_of_photo(db, args.photo_id); });
  declare_library_command<NoArguments, FaceOverview>(table, "face_overview", Sync,
                                                     [](Db db, NoArguments) { return index::people_counts(db); });
  declare_library_command<FacePageArgs, std::vector<UnsortedFace>>(
      table, "unsorted_faces", Sync, [](Db db, const FacePageArgs& args) {
        // An absent offset or limit is passed on as an empty optional, with 500 as the figure for
        // this listing; the ignored faces use the same one.
        return index::list_unsorted_faces(db, page_offset(args.offset), page_limit(args.limit, 500));
      });
  declare_library_command<FacePageArgs, std::vector<FaceRow>>(
      table, "ignored_faces", Sync, [](Db db, const FacePageArgs& args) {
        return index::list_ignored_faces(db, page_offset(args.offset), page_limit(args.limit, 500));
      });
  declare_library_command<FaceIdsArgs, std::vector<PersonSuggestion>>(
      table, "suggest_for_faces", Sync,
      [](Db db, const FaceIdsArgs& args) { return index::suggest_people_for_faces(db, args.face_ids); });
  declare_library_command<IdArgs, std::vector<PersonSuggestion>>(
      table, "suggest_for_group", Sync,
      [](Db db, const IdArgs& args) { return index::suggest_people_for_group(db, args.id); });
  declare_library_command<IdArgs, void>(table, "hide_person", Sync,
                                        person_edit<index::label_hide_person, index::mark_person_hidden>);
  // Label and edit are paired by hand. Another label with the same signature would compile just as
  // well, and the mistake would show only in the undo text.
  declare_library_command<FaceIdsArgs, void>(table, "confirm_faces", Sync,
                                             face_edit<index::label_confirm_faces, index::mark_faces_confirmed>);
  declare_library_command<FaceIdsArgs, void>(table, "ignore_faces", Sync,
                                             face_edit<index::label_ignore_faces, index::mark_faces_ignored>);
  declare_library_command<FaceIdsArgs, void>(table, "unignore_faces", Sync,
                                             face_edit<index::label_unignore_faces, index::unmark_faces_ignored>);
  declare_library_command<FaceViewArgs, std::vector<PersonRow>>(
      table, "list_face_people", Sync,
      [](Db db, const FaceViewArgs& args) { return index::face_people_rows(db, args.view); });
  declare_library_command<PersonFacesArgs, std::vector<FaceRow>>(
      table, "faces_of_person", Sync, [](Db db, const PersonFacesArgs& args) {
        // One person's faces are listed with 5000 where the unsorted and ignored listings have
        // 500, so the two figures should not be merged into one constant.
        return index::person_faces(db, args.person_id, page_offset(args.offset), page_limit(args.limit, 5000),
                                   args.order);
      });
  declare_library_command<CoverArgs, void>(table, "set_person_cover", Sync, set_person_cover);
  declare_library_command<FaceIdsArgs, void>(table, "reject_faces", Sync,
                                             face_edit<index::label_reject_faces, index::reject_faces_from_person>);
  declare_library_command<IdArgs, void>(table, "unhide_person", Sync,
                                        person_edit<index::label_unhide_person, index::mark_person_visible>);
  // From here on the commands are asynchronous and declared with ErrorForm::Text. Their handlers
  // turn failures into display text themselves, through answer_async or answer_display, so a new
  // one added here has to do the same to keep its errors in the same form.
  declare_command_using<RenameArgs, std::int64_t, const LibraryService, const AnalysisServices>(
      table, "rename_person", Async, rename_person, ErrorForm::Text);
  declare_command_using<MoveFacesArgs, void, const LibraryService, const AnalysisServices>(table, "move_faces", Async,
                                                                                           move_faces, ErrorForm::Text);
  declare_command_using<AssignArgs, void, const LibraryService, const AnalysisServices>(table, "assign_group", Async,
                                                                                        assign_group, ErrorForm::Text);
  declare_command_using<IdArgs, void, const LibraryService, const AnalysisServices>(table, "confirm_person", Async,
                                                                                    confirm_person, ErrorForm::Text);
  // Asynchronous like its neighbours, yet declared as a library command because its handler takes
  // no analysis services.
  declare_library_command<IdArgs, std::uint64_t>(table, "split_group", Async, split_group, ErrorForm::Text);
  declare_command_using<NewPersonArgs, std::int64_t, const LibraryService, const AnalysisServices>(
      table, "new_person_from_faces", Async, new_person_from_faces, ErrorForm::Text);
  // The bool is the handler's comparison with Done, so success of the command and completion of
  // the grouping are two separate things.
  declare_library_command<NoArguments, bool>(table, "tidy_faces", Async, tidy_faces, ErrorForm::Text);
}

}  // namespace moxel::app
