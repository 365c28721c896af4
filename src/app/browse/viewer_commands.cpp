// The commands of the viewer and of the grid's video posters: storing a poster the page drew
// from a playing video, and handing a video to the desktop's own player.
#include <cstddef>
#include <optional>
#include <span>

#include "app/runtime/state_services.hpp"
#include "core/cloud_refs.hpp"
#include "app/runtime/state_command.hpp"
#include "image/posters.hpp"
#include "index/photo_listings.hpp"

namespace moxel::app {

namespace {

// The poster as the named arguments {id, bytes}; it comes more often as the raw JPEG body with the
// video in "x-video-id".
struct PosterArgs {
  std::int64_t id = 0;
  std::vector<std::uint8_t> bytes;
  static constexpr auto json_fields() {
    return std::tuple{core::json_field("id", &PosterArgs::id), core::json_field("bytes", &PosterArgs::bytes)};
  }
};

// A poster sent as it is: the JPEG as the body, its video in a header.
struct PosterUpload {
  std::optional<std::int64_t> video_id;
  // The front end sends a poster as a JSON list of byte values too, up to four characters a byte
  // ("255,"), so the largest poster the command takes needs that much body; a raw poster one byte
  // over its limit must still reach the command, which answers its own size sentence.
  static constexpr std::size_t kBodyLimit = image::kMaxPosterBytes * 4 + (std::size_t{64} << 10);
  static constexpr auto header_fields() { return std::tuple{header_field("x-video-id", &PosterUpload::video_id)}; }
};

using PosterPayload = OrRawBody<PosterArgs, PosterUpload>;

CommandAnswer save_poster(const LibraryService& library, const DataFolders& folders, const PosterPayload& args) {
  std::int64_t id = args.id;
  std::span<const std::uint8_t> bytes(args.bytes);
  if (args.raw) {
    if (!args.raw->video_id) return CommandAnswer::error("not a video");
    id = *args.raw->video_id;
    bytes = args.raw->bytes;
  }
  std::optional<image::PosterTarget> target;
  if (auto row = index::photo_by_id(*library.library, id); row && row->has_value()) {
    const index::PhotoRow& r = **row;
    target = image::PosterTarget{r.id, r.mtime, r.size, r.kind == core::MediaKind::Video};
  }
  if (auto refused = image::save_poster(folders.posters_dir, target, bytes)) return CommandAnswer::error(*refused);
  return answer_null();
}

// The desktop's own player gets the file as one argument; a video that lives only in a cloud
// drive is fetched into the cloud cache first.
CommandAnswer open_in_default_player(const LibraryService& library, const PlatformFacilities& facilities,
                                     const IdArgs& args) {
  auto row = index::photo_by_id(*library.library, args.id);
  if (!row || !row->has_value() || (*row)->kind != core::MediaKind::Video) return CommandAnswer::error("not a video");
  auto local = core::fetch_cloud_item((*row)->path, false);
  if (!local) return answer_error(local.error());
  auto opened = facilities.desktop_files->open_with_default(*local);
  if (!opened) return CommandAnswer::error(opened.error().detail());
  return answer_null();
}

}  // namespace

void add_viewer_commands(CommandTable& table) {
  declare_command_using<PosterPayload, void, const LibraryService, const DataFolders>(table, "save_poster",
                                                                                      CommandClass::Sync, save_poster);
  declare_command_using<IdArgs, void, const LibraryService, const PlatformFacilities>(
      table, "open_in_default_player", CommandClass::Sync, open_in_default_player);
}

}  // namespace moxel::app
