// The slideshow commands: the list and each change of a slideshow or its photos, every change
// but touching recorded as one undo step; the photos a slideshow plays; and the screen saver's
// slideshow and its way out.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/runtime/state_services.hpp"
#include "app/runtime/state_command.hpp"
#include "app/saver/saver_run.hpp"
#include "app/slideshows/slideshow_records.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "index/slideshows/slideshow_photos.hpp"
#include "index/slideshows/filter_sets.hpp"
#include "index/slideshows/slideshow_store.hpp"
#include "index/undo/undo_recording.hpp"

namespace moxel::app {

namespace {

using PhotoIds = std::vector<std::int64_t>;

// The slideshow's stored name for undo labels; none also when it cannot be read.
std::optional<std::string> name_for_label(const index::LibraryDb& db, std::int64_t id) {
  // The look-up has two ways to come back without a name: the read itself may fail, or it may
  // succeed and find no slideshow. Only the first is worth a log line; the second is an ordinary
  // answer for a slideshow already deleted.
  auto show = index::slideshow_by_id(db, id);
  core::log_if_failed(show, "[undo] reading the name of a slideshow for an undo label");
  // Both cases end as an absent name, so a label that cannot be filled in does not hold up the
  // change it describes.
  if (!show.ok() || !*show) return std::nullopt;
  return (*show)->name;
}

// Used for the undo labels only; the store is handed the name exactly as the request sent it.
std::string trimmed(std::string_view name) { return std::string(core::trim_unicode_space(name)); }

// Which fields count depends on `kind`: a fixed slideshow takes `ids` and ignores `setId`, a live
// one needs `setId` and ignores `ids`. A request that leaves `kind` at its default makes a fixed
// slideshow.
struct CreateShowArgs {
  std::string name;
  SlideshowKind kind = SlideshowKind::Fixed;
  PhotoIds ids;
  std::optional<std::int64_t> set_id;
  static constexpr auto json_fields() {
    return std::tuple{core::json_field("name", &CreateShowArgs::name), core::json_field("kind", &CreateShowArgs::kind),
                      core::json_field("ids", &CreateShowArgs::ids),
                      core::json_field("setId", &CreateShowArgs::set_id)};
  }
};

// The request carries the whole slideshow record rather than the changed fields, so the front end
// has to send back the values it did not touch as well.
struct SaveShowArgs {
  Slideshow show;
  static constexpr auto json_fields() { return std::tuple{core::json_field("show", &SaveShowArgs::show)}; }
};

struct DuplicateShowArgs {
  std::int64_t id = 0;
  std::string name;
  static constexpr auto json_fields() {
    return std::tuple{core::json_field("id", &DuplicateShowArgs::id),
                      core::json_field("name", &DuplicateShowArgs::name)};
  }
};

// `at` is handed to the store as it came: absent stays absent rather than turning into position 0.
struct ShowAddArgs {
  std::int64_t id = 0;
  PhotoIds ids;
  std::optional<std::uint64_t> at;
  static constexpr auto json_fields() {
    return std::tuple{core::json_field("id", &ShowAddArgs::id), core::json_field("ids", &ShowAddArgs::ids),
                      core::json_field("at", &ShowAddArgs::at)};
  }
};

// Replace, reorder and remove: an id and the photo ids.
struct ShowPhotosArgs {
  std::int64_t id = 0;
  PhotoIds ids;
  static constexpr auto json_fields() {
    return std::tuple{core::json_field("id", &ShowPhotosArgs::id), core::json_field("ids", &ShowPhotosArgs::ids)};
  }
};

// A live slideshow is made from the filter inside the chosen set. The store receives that filter
// and not the set's id.
core::Result<Slideshow> create_slideshow(const index::LibraryDb& db, const CreateShowArgs& args) {
  std::optional<LiveFilter> filter;
  const bool live = args.kind == SlideshowKind::Live;
  if (live) {
    // Both refusals come before with_undo is entered, so a request that is turned down opens no
    // undo step.
    if (!args.set_id) return core::CoreError::invalid("Choose a filter set.");
    MOXEL_ASSIGN_OR_RETURN(auto set, index::filter_set_by_id(db, *args.set_id));
    // The read succeeded but found nothing, as when the set was deleted after the front end listed
    // it.
    if (!set) return core::CoreError::invalid("That filter set is gone.");
    filter = std::move(set->filter);
  }
  return index::with_undo(db, "Made the slideshow " + trimmed(args.name), false, [&] {
    // With kind Live, setId 2 and ids 4 and 9, the store gets the filter of set 2 and an empty
    // photo list; with kind Fixed it gets no filter and the photos 4 and 9.
    return index::create_slideshow_db(db, args.name, live, filter, live ? PhotoIds{} : args.ids);
  });
}

// The label takes the name from the incoming record, so a change that renames the slideshow is
// listed under the new name.
core::Status save_slideshow(const index::LibraryDb& db, const SaveShowArgs& args) {
  return index::with_undo(db, "Changed the slideshow " + trimmed(args.show.name), true,
                          [&] { return index::save_slideshow_db(db, args.show); });
}

core::Result<Slideshow> duplicate_slideshow(const index::LibraryDb& db, const DuplicateShowArgs& args) {
  // The label names the slideshow that was copied, not the copy; the name in the request goes to
  // the store for the copy.
  const std::string label = "Copied the slideshow " + index::slideshow_label(name_for_label(db, args.id));
  return index::with_undo(db, label, false, [&] { return index::duplicate_slideshow_db(db, args.id, args.name); });
}

core::Status delete_slideshow(const index::LibraryDb& db, const IdArgs& args) {
  // The name has to be read before the delete runs, because afterwards there is no slideshow left
  // to read it from.
  const std::string label = "Deleted the slideshow " + index::slideshow_label(name_for_label(db, args.id));
  return index::with_undo(db, label, false, [&] { return index::delete_slideshow_db(db, args.id); });
}

core::Status slideshow_add(const index::LibraryDb& db, const ShowAddArgs& args) {
  // The label is made before the store runs, so its count is that of the ids asked for, not of the
  // photos the store then adds.
  const std::string label = index::label_slideshow_add(count_of(args.ids), name_for_label(db, args.id));
  return index::with_undo(db, label, false, [&] { return index::slideshow_add_db(db, args.id, args.ids, args.at); });
}

// A change of the photo list under a label made from the photo ids and the slideshow's name.
template <class Label, class Change>
void declare_list_change(CommandTable& table, std::string_view name, Label label, Change change) {
  // `label` and `change` are captured by value because the table calls this handler long after the
  // registering function has returned.
  declare_library_command<ShowPhotosArgs, void>(
      table, name, CommandClass::Sync, [label, change](const index::LibraryDb& db, const ShowPhotosArgs& args) {
        // The text is complete before with_undo starts, so it describes the slideshow as it was
        // before the change.
        const std::string text = label(args.ids, index::slideshow_label(name_for_label(db, args.id)));
        return index::with_undo(db, text, false, [&] { return change(db, args.id, args.ids); });
      });
}

// Runs on the blocking pool; a failure answers its display text.
CommandAnswer slideshow_photos(const index::LibraryDb& db, const IdArgs& args) {
  auto photos = index::slideshow_play_photos(db, args.id);
  if (!photos) return answer_display(photos.error());
  return answer_value(*photos);
}

// Null means that no slideshow is chosen for the screen saver, which is not an error. A chosen
// slideshow without photos still answers a record, with an empty list, so the front end can tell
// the two apart.
CommandAnswer saver_slideshow(const index::LibraryDb& db, NoArguments) {
  auto show = index::screen_saver_slideshow(db);
  if (!show) return answer_display(show.error());
  if (!*show) return answer_null();
  // The photos are resolved by the id just found, with the same call that slideshow_photos makes,
  // so the saver shows what the slideshow plays elsewhere.
  auto photos = index::slideshow_play_photos(db, (*show)->id);
  if (!photos) return answer_display(photos.error());
  return answer_value(SaverSlideshow{std::move(**show), std::move(*photos)});
}

// The controls are declared as an optional service, so the pointer passed on may be null; a false
// from quit_from_saver becomes the error text.
CommandAnswer quit_app(const std::shared_ptr<SaverControls>& saver, const NoArguments&) {
  if (!quit_from_saver(saver.get())) return CommandAnswer::error("Moxel cannot end the program from here.");
  return answer_null();
}

}  // namespace

// Each entry ties a command name to its argument record, its answer type and the way it is run.
// The answer type is written out even where the handler returns a CommandAnswer, since that type
// does not show what it holds.
void add_slideshow_commands(CommandTable& table) {
  using enum CommandClass;
  declare_library_command<NoArguments, std::vector<Slideshow>>(
      table, "list_slideshows", Sync,
      [](const index::LibraryDb& db, NoArguments) { return index::list_slideshows_db(db); });
  declare_library_command<CreateShowArgs, Slideshow>(table, "create_slideshow", Sync, create_slideshow);
  declare_library_command<SaveShowArgs, void>(table, "save_slideshow", Sync, save_slideshow);
  declare_library_command<IdArgs, void>(table, "delete_slideshow", Sync, delete_slideshow);
  declare_library_command<DuplicateShowArgs, Slideshow>(table, "duplicate_slideshow", Sync, duplicate_slideshow);
  declare_library_command<IdArgs, void>(
      table, "touch_slideshow", Sync,
      [](const index::LibraryDb& db, const IdArgs& args) { return index::touch_slideshow_db(db, args.id); });
  declare_library_command<ShowAddArgs, void>(table, "slideshow_add", Sync, slideshow_add);
  // Replacing and reordering leave the ids out of their labels; only removing counts them.
  declare_list_change(
      table, "slideshow_replace",
      [](const PhotoIds&, const std::string& show) { return "Replaced the photos of " + show; },
      [](const index::LibraryDb& db, std::int64_t id, const PhotoIds& ids) {
        return index::slideshow_replace_db(db, id, ids);
      });
  declare_list_change(
      table, "slideshow_remove",
      [](const PhotoIds& ids, const std::string& show) {
        // This counts the ids in the request; one that is not in the slideshow is counted too.
        return "Took " + index::count_phrase(count_of(ids), "photo") + " out of " + show;
      },
      [](const index::LibraryDb& db, std::int64_t id, const PhotoIds& ids) {
        return index::slideshow_remove_db(db, id, ids);
      });
  declare_list_change(
      table, "slideshow_reorder", [](const PhotoIds&, const std::string& show) { return "Rearranged " + show; },
      [](const index::LibraryDb& db, std::int64_t id, const PhotoIds& ids) {
        return index::slideshow_reorder_db(db, id, ids);
      });
  declare_library_command<IdArgs, std::vector<PhotoRow>>(table, "slideshow_photos", Async, slideshow_photos,
                                                         ErrorForm::Text);
  // The optional in the answer type stands for the null given when no screen saver slideshow is
  // chosen.
  declare_library_command<NoArguments, std::optional<SaverSlideshow>>(table, "saver_slideshow", Sync, saver_slideshow);
  // Unlike the other commands here, this one is declared without the library and asks only for the
  // saver controls.
  declare_command_using<NoArguments, void, Optional<SaverControls>>(table, "quit_app", Sync, quit_app);
}

}  // namespace moxel::app
