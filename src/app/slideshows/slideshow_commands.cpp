// The slideshow commands: the list and each change of a slideshow or its photos, every change
// but touching recorded as one undo step; the photos a slideshow plays; and the screen saver's
// slideshow and its way out.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/runtime/shared_services.hpp"
#include "app/runtime/command_input.hpp"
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
  auto show = index::slideshow_by_id(db, id);
  core::log_if_failed(show, "[undo] reading the name of a slideshow for an undo label");
  if (!show.ok() || !*show) return std::nullopt;
  return (*show)->name;
}

std::string trimmed(std::string_view name) { return std::string(core::trim_unicode_space(name)); }

CommandAnswer list_slideshows(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  if (in.failed()) return in.failure();
  return answer_result(index::list_slideshows_db(*state->library));
}

CommandAnswer create_slideshow(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  std::string name;
  SlideshowKind kind = SlideshowKind::Fixed;
  PhotoIds ids;
  std::optional<std::int64_t> set_id;
  in.required("name", name).required("kind", kind).required("ids", ids).optional("setId", set_id);
  if (in.failed()) return in.failure();
  const index::LibraryDb& db = *state->library;
  std::optional<LiveFilter> filter;
  if (kind == SlideshowKind::Live) {
    if (!set_id) return answer_error(core::CoreError::invalid("Choose a filter set."));
    auto set = index::filter_set_by_id(db, *set_id);
    if (!set) return answer_error(set.error());
    if (!*set) return answer_error(core::CoreError::invalid("That filter set is gone."));
    filter = std::move((*set)->filter);
  }
  const bool live = kind == SlideshowKind::Live;
  return answer_result(index::with_undo(db, "Made the slideshow " + trimmed(name), false, [&] {
    return index::create_slideshow_db(db, name, live, filter, live ? PhotoIds{} : ids);
  }));
}

CommandAnswer save_slideshow(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  Slideshow show;
  in.required("show", show);
  if (in.failed()) return in.failure();
  const index::LibraryDb& db = *state->library;
  return answer_status(index::with_undo(db, "Changed the slideshow " + trimmed(show.name), true,
                                        [&] { return index::save_slideshow_db(db, show); }));
}

CommandAnswer duplicate_slideshow(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  std::int64_t id = 0;
  std::string name;
  in.required("id", id).required("name", name);
  if (in.failed()) return in.failure();
  const index::LibraryDb& db = *state->library;
  const std::string label = "Copied the slideshow " + index::slideshow_label(name_for_label(db, id));
  return answer_result(index::with_undo(db, label, false, [&] { return index::duplicate_slideshow_db(db, id, name); }));
}

CommandAnswer delete_slideshow(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  std::int64_t id = 0;
  in.required("id", id);
  if (in.failed()) return in.failure();
  const index::LibraryDb& db = *state->library;
  const std::string label = "Deleted the slideshow " + index::slideshow_label(name_for_label(db, id));
  return answer_status(index::with_undo(db, label, false, [&] { return index::delete_slideshow_db(db, id); }));
}

CommandAnswer touch_slideshow(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  std::int64_t id = 0;
  in.required("id", id);
  if (in.failed()) return in.failure();
  return answer_status(index::touch_slideshow_db(*state->library, id));
}

CommandAnswer slideshow_add(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  std::int64_t id = 0;
  PhotoIds ids;
  std::optional<std::uint64_t> at;
  in.required("id", id).required("ids", ids).optional("at", at);
  if (in.failed()) return in.failure();
  const index::LibraryDb& db = *state->library;
  const std::string label = index::label_slideshow_add(count_of(ids), name_for_label(db, id));
  return answer_status(index::with_undo(db, label, false, [&] { return index::slideshow_add_db(db, id, ids, at); }));
}

// Replace, reorder and remove: an id, the photo ids and a label made from both.
template <class Label, class Change>
CommandAnswer list_change(const CommandCall& call, const Services& slot, Label&& label, Change&& change) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  std::int64_t id = 0;
  PhotoIds ids;
  in.required("id", id).required("ids", ids);
  if (in.failed()) return in.failure();
  const index::LibraryDb& db = *state->library;
  const std::string text = label(ids, index::slideshow_label(name_for_label(db, id)));
  return answer_status(index::with_undo(db, text, false, [&] { return change(db, id, ids); }));
}

CommandAnswer slideshow_replace(const CommandCall& call, const Services& slot) {
  return list_change(
      call, slot, [](const PhotoIds&, const std::string& show) { return "Replaced the photos of " + show; },
      [](const index::LibraryDb& db, std::int64_t id, const PhotoIds& ids) {
        return index::slideshow_replace_db(db, id, ids);
      });
}

CommandAnswer slideshow_reorder(const CommandCall& call, const Services& slot) {
  return list_change(
      call, slot, [](const PhotoIds&, const std::string& show) { return "Rearranged " + show; },
      [](const index::LibraryDb& db, std::int64_t id, const PhotoIds& ids) {
        return index::slideshow_reorder_db(db, id, ids);
      });
}

CommandAnswer slideshow_remove(const CommandCall& call, const Services& slot) {
  return list_change(
      call, slot,
      [](const PhotoIds& ids, const std::string& show) {
        return "Took " + index::count_phrase(count_of(ids), "photo") + " out of " + show;
      },
      [](const index::LibraryDb& db, std::int64_t id, const PhotoIds& ids) {
        return index::slideshow_remove_db(db, id, ids);
      });
}

// Runs on the blocking pool; a failure answers its display text.
CommandAnswer slideshow_photos(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  std::int64_t id = 0;
  in.required("id", id);
  if (in.failed()) return in.failure();
  auto photos = index::slideshow_play_photos(*state->library, id);
  if (!photos) return answer_display(photos.error());
  return answer_value(*photos);
}

CommandAnswer saver_slideshow(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  if (in.failed()) return in.failure();
  auto show = index::screen_saver_slideshow(*state->library);
  if (!show) return answer_display(show.error());
  if (!*show) return answer_null();
  auto photos = index::slideshow_play_photos(*state->library, (*show)->id);
  if (!photos) return answer_display(photos.error());
  return answer_value(SaverSlideshow{std::move(**show), std::move(*photos)});
}

CommandAnswer quit_app(const CommandCall&, const Services& services) {
  if (!quit_from_saver(services.find<SaverControls>().get()))
    return CommandAnswer::error("Moxel cannot end the program from here.");
  return answer_null();
}

}  // namespace

void add_slideshow_commands(CommandTable& table) {
  using enum CommandClass;
  using enum StateNeed;
  table.add("list_slideshows", Sync, ReadsState, list_slideshows);
  table.add("create_slideshow", Sync, ReadsState, create_slideshow);
  table.add("save_slideshow", Sync, ReadsState, save_slideshow);
  table.add("delete_slideshow", Sync, ReadsState, delete_slideshow);
  table.add("duplicate_slideshow", Sync, ReadsState, duplicate_slideshow);
  table.add("touch_slideshow", Sync, ReadsState, touch_slideshow);
  table.add("slideshow_add", Sync, ReadsState, slideshow_add);
  table.add("slideshow_replace", Sync, ReadsState, slideshow_replace);
  table.add("slideshow_remove", Sync, ReadsState, slideshow_remove);
  table.add("slideshow_reorder", Sync, ReadsState, slideshow_reorder);
  table.add("slideshow_photos", Async, ReadsState, ErrorForm::Text, slideshow_photos);
  table.add("saver_slideshow", Sync, ReadsState, saver_slideshow);
  table.add("quit_app", Sync, NoState, quit_app);
}

}  // namespace moxel::app
