// The Collage tool's commands: the ready-made layouts, keeping the tool's document between runs,
// and rendering and saving a page like every made picture.
#include <algorithm>
#include <map>
#include <memory>

#include "app/media/item_files.hpp"
#include "app/runtime/state_services.hpp"
#include "app/collage/collage_layouts.hpp"
#include "app/collage/collage_records.hpp"
#include "app/runtime/error_text.hpp"
#include "app/runtime/state_command.hpp"
#include "app/pictures/save_choice.hpp"
#include "app/pictures/page_render_turn.hpp"
#include "app/pictures/saved_pictures.hpp"
#include "app/runtime/settings.hpp"
#include "app/runtime/text_forms.hpp"
#include "image/compose/collage_render.hpp"
#include "image/writers/picture_writer.hpp"
#include "index/library_db.hpp"
#include "index/photo_listings.hpp"
#include "core/idle_memory.hpp"

namespace moxel::app {

namespace {

// The document is the front end's own; the limit only keeps the settings table sane.
constexpr std::size_t kMostDocumentBytes = 1'000'000;

struct CollageDocArgs {
  std::string doc;
  static constexpr auto json_fields() { return std::tuple{core::json_field("doc", &CollageDocArgs::doc)}; }
};

struct CollageSaveArgs {
  SaveArgs args;
  SaveChoice choice;
  static constexpr auto json_fields() {
    return std::tuple{core::json_field("args", &CollageSaveArgs::args),
                      core::json_field("choice", &CollageSaveArgs::choice)};
  }
};

core::Result<std::optional<std::string>> get_collage(const index::LibraryDb& db, NoArguments) {
  return index::get_setting(db, core::kCollageSettings);
}

CommandAnswer set_collage(const index::LibraryDb& db, const CollageDocArgs& args) {
  if (args.doc.size() > kMostDocumentBytes) return CommandAnswer::error("The collage is too big to keep.");
  return answer_status(index::set_setting(db, core::kCollageSettings, args.doc));
}

// The checks that come before any file work: colours, then every frame's photo.
core::Result<image::CollagePage> collage_page_of(const index::LibraryDb& db, const SaveArgs& args) {
  image::CollagePage page;
  MOXEL_ASSIGN_OR_RETURN(page.background, parse_hex_colour(args.background));
  MOXEL_ASSIGN_OR_RETURN(page.border, parse_hex_colour(args.border_colour));
  // Each photo is opened once, here, and its frames are drawn from that file alone, whatever its
  // name leads to meanwhile; a file that cannot be opened is told where it would have been read.
  std::map<std::int64_t, std::shared_ptr<const core::Result<core::FileHandle>>> opened;
  for (const FrameArg& frame : args.frames) {
    MOXEL_ASSIGN_OR_RETURN(const auto row, index::photo_by_id(db, frame.photo_id));
    constexpr std::string_view kFrameGone = "A photo in the collage is no longer in the library.";
    if (!row || row->missing) return core::CoreError::invalid(std::string(kFrameGone));
    auto [file, first] = opened.try_emplace(row->id);
    if (first) {
      auto checked = open_checked_item_file(db, *row, kFrameGone);
      if (item_file_gone(checked)) return std::move(checked).error();
      if (!checked.ok()) {
        file->second = std::make_shared<const core::Result<core::FileHandle>>(std::move(checked).error());
      } else if (*checked) {
        file->second = std::make_shared<const core::Result<core::FileHandle>>(std::move(**checked));
      }
    }
    page.frames.push_back(
        {row->path, frame.x, frame.y, frame.w, frame.h, frame.focus_x, frame.focus_y, frame.zoom, file->second});
  }
  page.corner_mm = args.corner_mm;
  page.border_mm = args.border_mm;
  page.shadow = args.shadow;
  page.paper_w_mm = args.paper_w_mm;
  page.paper_h_mm = args.paper_h_mm;
  page.dpi = args.dpi;
  return page;
}

CommandAnswer save_collage(const PictureSaving& saving, const CollageSaveArgs& args) {
  const SaveChoice& choice = args.choice;
  auto page = collage_page_of(*saving.library, args.args);
  if (!page) return answer_error(page.error());
  const auto turn = PageRenderTurn::take();
  if (!turn) return CommandAnswer::error(std::string(kPageRenderBusy));
  const auto quality = std::clamp<std::uint8_t>(choice.quality, 1, 100);
  // The folder is checked before the page is made; the name is taken when the picture is whole.
  if (auto chosen = resolve_save_path(*saving.library, choice, std::nullopt); !chosen)
    return answer_error(chosen.error());
  const auto failed = [](const core::CoreError& error) { return CommandAnswer::error(error_to_text(error)); };
  auto picture = image::render_collage(*page);
  if (!picture) return failed(picture.error());
  auto target = save_under_free_name(saving, choice, std::nullopt, [&](const std::filesystem::path& path) {
    return image::write_collage_file(*picture, path, page->dpi, quality);
  });
  core::idle_memory().note_large_work();
  if (!target) return failed(target.error());
  auto finished = finish_saved_picture(saving, *target);
  if (!finished) return answer_error(finished.error());
  return answer_value(*finished);
}

}  // namespace

void add_collage_commands(CommandTable& table) {
  using enum CommandClass;
  declare_command<NoArguments, std::vector<CollageTemplate>>(table, "collage_templates", Sync, StateNeed::NoState,
                                                             [](CommandInput&) { return collage_layouts(); });
  declare_library_command<NoArguments, std::optional<std::string>>(table, "get_collage", Sync, get_collage);
  declare_library_command<CollageDocArgs, void>(table, "set_collage", Sync, set_collage);
  declare_saving_command<CollageSaveArgs, std::string>(table, "save_collage", Async, save_collage);
}

}  // namespace moxel::app
