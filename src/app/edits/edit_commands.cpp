// The editor's commands: a photo's stored recipe (read, listed, stored or cleared), saving an
// edited copy through the Save window's choice, the save-folder check, saving a paused video
// frame as a photo, and printing the page a window shows.
#include <algorithm>
#include <chrono>
#include <filesystem>

#include "app/runtime/state_services.hpp"
#include "app/runtime/error_text.hpp"
#include "app/runtime/state_command.hpp"
#include "app/edits/edit_records.hpp"
#include "app/pictures/saved_pictures.hpp"
#include "app/edits/saved_video_frames.hpp"
#include "app/media/item_files.hpp"
#include "app/runtime/event_sink.hpp"
#include "core/cloud_refs.hpp"
#include "core/text.hpp"
#include "image/edits/edit_copy.hpp"
#include "image/edits/recipe.hpp"
#include "index/edits/edit_recipes.hpp"
#include "index/photo_listings.hpp"
#include "platform/page_printer.hpp"

namespace moxel::app {

namespace {

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

struct PhotosArgs {
  std::vector<std::int64_t> ids;
  static constexpr auto json_fields() { return std::tuple{core::json_field("ids", &PhotosArgs::ids)}; }
};

struct RecipeArgs {
  std::int64_t id = 0;
  Recipe recipe;
  static constexpr auto json_fields() {
    return std::tuple{core::json_field("id", &RecipeArgs::id), core::json_field("recipe", &RecipeArgs::recipe)};
  }
};

struct FolderArgs {
  std::string dir;
  static constexpr auto json_fields() { return std::tuple{core::json_field("dir", &FolderArgs::dir)}; }
};

core::Result<std::optional<Recipe>> edit_get(const index::LibraryDb& db, std::int64_t id) {
  MOXEL_ASSIGN_OR_RETURN(auto text, index::edit_recipe_of(db, id));
  if (!text) return std::optional<Recipe>();
  // A stored text that cannot be read counts as no edit; the next store overwrites it.
  auto recipe = core::read_json_text<Recipe>(*text);
  if (!recipe) return std::optional<Recipe>();
  return std::optional(image::normalise_recipe(*recipe));
}

core::Result<std::vector<std::int64_t>> edit_ids(const index::LibraryDb& db, const std::vector<std::int64_t>& ids) {
  MOXEL_ASSIGN_OR_RETURN(auto found, index::edit_recipes_of(db, ids));
  std::vector<std::int64_t> edited;
  edited.reserve(found.size());
  for (const auto& [id, text] : found) edited.push_back(id);
  return edited;
}

// Not recorded for undo: the Edit tool keeps its own history of each photo's recipe.
core::Status edit_set(const index::LibraryDb& db, const RecipeArgs& args) {
  const Recipe normalised = image::normalise_recipe(args.recipe);
  const std::optional<std::string> text =
      image::recipe_is_identity(normalised) ? std::nullopt : std::optional(image::recipe_json(normalised));
  return index::set_edit_recipe(db, args.id, text, now_seconds());
}

constexpr std::string_view kPhotoGone = "This photo is no longer in the library.";

struct SaveCopyArgs {
  std::int64_t id = 0;
  Recipe recipe;
  SaveChoice choice;
  static constexpr auto json_fields() {
    return std::tuple{core::json_field("id", &SaveCopyArgs::id), core::json_field("recipe", &SaveCopyArgs::recipe),
                      core::json_field("choice", &SaveCopyArgs::choice)};
  }
};

CommandAnswer edit_save_copy(const PictureSaving& saving, const SaveCopyArgs& args) {
  const Recipe& recipe = args.recipe;
  const SaveChoice& choice = args.choice;
  auto row = index::photo_by_id(*saving.library, args.id);
  if (!row) return answer_error(row.error());
  if (!*row || (*row)->kind == core::MediaKind::Video || (*row)->missing) return CommandAnswer::error(kPhotoGone);
  const std::string original = (*row)->path;
  // Opened once here: the copy is made of this file alone, whatever its name leads to meanwhile.
  auto file = open_checked_item_file(*saving.library, **row, kPhotoGone);
  if (item_file_gone(file)) return answer_error(file.error());
  const bool beside = !choice.dir || core::trim_unicode_space(*choice.dir).empty();
  if (beside && core::is_cloud_ref(original))
    return CommandAnswer::error(
        "This photo is in the Photos library, so a copy can't be saved beside it. Choose another folder.");
  std::optional<image::CopyDate> copy_date;
  if (choice.today) copy_date = image::CopyDate{*choice.today, std::chrono::system_clock::now()};
  const auto quality = std::clamp<std::uint8_t>(choice.quality, 1, 100);
  auto target = save_under_free_name(saving, choice, original, [&](const std::filesystem::path& path) -> core::Status {
    // A file that could not be opened fails here, where its decode would have.
    if (!file.ok()) return file.error();
    return *file ? image::save_edited_copy(**file, original, recipe, path, quality, copy_date)
                 : image::save_edited_copy(original, recipe, path, quality, copy_date);
  });
  if (!target) return CommandAnswer::error(error_to_text(target.error()));
  auto finished = finish_saved_picture(saving, *target);
  if (!finished) return answer_error(finished.error());
  return answer_value(*finished);
}

// The frame comes as the raw body of the call, the video and the time in its headers.
CommandAnswer save_video_frame_command(const PictureSaving& saving, const FramePayload& payload) {
  auto saved = save_video_frame(saving, payload);
  if (!saved) return CommandAnswer::error(saved.error().detail());
  return answer_value(*saved);
}

// Answers before set-up too; the stand-in records into the state's log once there is one.
CommandAnswer print_page(const std::shared_ptr<const LibraryService>& library,
                         const std::shared_ptr<const PlatformFacilities>& found, const NoArguments&) {
  const auto facilities = facilities_once_set_up(library, found);
  const auto printer = platform::make_page_printer(facilities ? facilities->standin_log : nullptr);
  const core::Status printed = printer->print_page();
  if (!printed.ok()) return CommandAnswer::error(printed.error().detail());
  return answer_null();
}

}  // namespace

void add_edit_commands(CommandTable& table) {
  using enum CommandClass;
  using enum StateNeed;
  declare_library_command<IdArgs, std::optional<Recipe>>(
      table, "edit_get", Sync, [](const index::LibraryDb& db, const IdArgs& args) { return edit_get(db, args.id); });
  declare_library_command<PhotosArgs, std::vector<std::int64_t>>(
      table, "edit_ids", Sync,
      [](const index::LibraryDb& db, const PhotosArgs& args) { return edit_ids(db, args.ids); });
  declare_library_command<RecipeArgs, void>(table, "edit_set", Sync, edit_set);
  declare_saving_command<SaveCopyArgs, std::string>(table, "edit_save_copy", Async, edit_save_copy, ErrorForm::Text);
  declare_library_command<FolderArgs, bool>(
      table, "save_folder_known", Sync,
      [](const index::LibraryDb& db, const FolderArgs& args) { return save_folder_known(db, args.dir); });
  declare_saving_command<FramePayload, SavedFrame>(table, "save_video_frame", Sync, save_video_frame_command);
  declare_command_using<NoArguments, void, Optional<const LibraryService>, Optional<const PlatformFacilities>>(
      table, "print_page", Sync, print_page);
}

}  // namespace moxel::app
