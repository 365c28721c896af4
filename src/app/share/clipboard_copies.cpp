/*
 * Turns a list of library ids into one clipboard content and places it. Each id is looked up in
 * the catalogue, checked on disk and fetched from the cloud where needed, and items that fail on
 * the way are left out. The form asked for is then settled against what remains, and the content
 * is filled with files, a decoded picture or text. The clipboard is touched once, at the very end,
 * so an earlier refusal leaves it as it was.
 */
#include "app/share/clipboard_copies.hpp"

#include <array>
#include <filesystem>
#include <string>
#include <system_error>

#include "app/media/item_files.hpp"
#include "app/runtime/state_command.hpp"
#include "app/runtime/state_services.hpp"
#include "core/cloud_refs.hpp"
#include "core/cloud_waits.hpp"
#include "core/log.hpp"
#include "core/read_failures.hpp"
#include "image/photo_decode.hpp"
#include "index/photo_listings.hpp"
#include "platform/clipboard.hpp"
#include "app/runtime/error_text.hpp"

namespace moxel::app {

namespace {

namespace fs = std::filesystem;

bool online_only(const fs::path& path) { return core::is_online_only(path); }

// Decoded from the file as checked (`checked`, when it was opened) rather than opened by its name again.
core::Result<platform::ClipboardPicture> picture_of(const fs::path& path,
                                                    const std::optional<core::FileHandle>& checked) {
  MOXEL_ASSIGN_OR_RETURN(auto decoded, checked ? image::decode_photo(*checked, path) : image::decode_photo(path));
  image::DecodedPicture rgb = image::to_rgb8(std::move(decoded));
  return platform::ClipboardPicture{rgb.width, rgb.height, std::move(rgb.samples)};
}

}  // namespace

// The order must follow the enumerators of ClipboardForm, since a name belongs to the value at its
// position: "photo" is 0 and "paths" is 3.
std::span<const std::string_view> json_variants(ClipboardForm) {
  static constexpr std::array<std::string_view, 4> kNames{"photo", "files", "image", "paths"};
  return kNames;
}

std::string_view json_refusal(ClipboardForm) { return "That way of copying is not known."; }

core::Result<std::uint64_t> copy_items_to_clipboard(const index::LibraryDb& db, platform::Clipboard& clipboard,
                                                    const std::vector<std::int64_t>& ids, ClipboardForm form) {
  std::vector<fs::path> paths;
  std::optional<core::FileHandle> first_file;  // the first file as checked, for a picture of it
  bool any_video = false;
  for (const std::int64_t id : ids) {
    // The look-up can fail, find no row, or find one marked missing; each of these skips the id
    // without ending the whole copy.
    auto row = index::photo_by_id(db, id);
    if (!row || !*row || (*row)->missing) continue;
    // A file that is gone, or no file of the library now (a link in its place), is left out.
    auto checked = open_checked_item_file(db, **row, "Those files are not there any more.");
    // Only an Invalid error drops the item. After another kind of error it stays in the running
    // without an opened handle, and a picture of it is then decoded by its path.
    if (!checked.ok() && checked.error().kind() == core::ErrorKind::Invalid) continue;
    auto local = core::fetch_cloud_item((*row)->path, true);
    if (!local) continue;
    std::error_code ec;
    // The error_code overload does not throw; a failed check counts as not there.
    if (!fs::exists(*local, ec)) continue;
    const bool video = (*row)->kind == core::MediaKind::Video;
    // Reached only for a video that is still there, so a missing video among the ids does not
    // cause this refusal.
    if (form == ClipboardForm::Image && video) {
      return sentence("A video cannot be copied as a picture. Copy puts the video file on the clipboard.");
    }
    any_video = any_video || video;
    // Must come before the path is added: the empty list is what marks the first kept item. For
    // ids 7 and 8 with 7 gone, the handle kept is that of 8, matching paths.front().
    if (paths.empty() && checked.ok()) first_file = std::move(checked).value();
    paths.emplace_back(*local);
  }
  if (paths.empty()) return sentence("Those files are not there any more.");
  // A picture goes along only for a single photo that is on this computer. Two photos, one video
  // or one online-only photo are copied as files alone, without an error.
  if (form == ClipboardForm::Photo && (paths.size() != 1 || any_video || online_only(paths.front()))) {
    form = ClipboardForm::Files;
  }
  if (form == ClipboardForm::Image) {
    // Unlike the photo form, this one has no files to fall back on, so it refuses. Videos were
    // already turned away in the loop.
    if (paths.size() > 1) return sentence("Only one picture can be copied as an image at a time.");
    if (online_only(paths.front())) {
      return sentence(
          "This picture is online-only: it is in the cloud and not on this computer yet. Open it once to "
          "download it, then copy it again.");
    }
  }

  platform::ClipboardContent content;
  switch (form) {
    case ClipboardForm::Photo: {
      content.files = paths;
      // The files go on the clipboard even when the picture cannot be read.
      if (auto picture = picture_of(paths.front(), first_file)) content.picture = std::move(*picture);
      break;
    }
    case ClipboardForm::Files: content.files = paths; break;
    case ClipboardForm::Image: {
      // The picture is the whole content here, so a failed decode ends the command; the log gets
      // the full error and the user a short reason.
      auto picture = picture_of(paths.front(), first_file);
      if (!picture) {
        core::log_line("[clipboard] " + core::error_display(picture.error()));
        return sentence("The picture could not be read: " + core::read_failure_reason(picture.error()) + ".");
      }
      content.picture = std::move(*picture);
      break;
    }
    case ClipboardForm::Paths: {
      std::string text;
      // The line break goes before each path but the first, so /a/1.jpg and /a/2.jpg become two
      // lines with none left open at the end.
      for (const auto& path : paths) text += (text.empty() ? "" : "\n") + path.string();
      content.text = std::move(text);
      break;
    }
  }
  if (auto put = clipboard.put(content); !put.ok()) return sentence(core::user_message(put.error()));
  // Counts the items kept, not the ids given: three ids with one missing give 2, and an id given
  // twice counts twice.
  return paths.size();
}

namespace {

struct ClipboardArgs {
  std::vector<std::int64_t> ids;
  ClipboardForm form = ClipboardForm::Photo;
  static constexpr auto json_fields() {
    return std::tuple{core::json_field("ids", &ClipboardArgs::ids), core::json_field("form", &ClipboardArgs::form)};
  }
};

// The count is dropped: the page learns only that the copy worked, or the sentence saying why not.
CommandAnswer copy_to_clipboard(const LibraryService& library, ClipboardService& clipboard, const ClipboardArgs& args) {
  auto copied = copy_items_to_clipboard(*library.library, *clipboard.clipboard, args.ids, args.form);
  if (!copied) return CommandAnswer::error(core::user_message(copied.error()));
  return answer_null();
}

}  // namespace

void add_clipboard_commands(CommandTable& table) {
  declare_command_using<ClipboardArgs, void, const LibraryService, ClipboardService>(
      table, "copy_to_clipboard", CommandClass::Async, copy_to_clipboard, ErrorForm::Text);
}

}  // namespace moxel::app
