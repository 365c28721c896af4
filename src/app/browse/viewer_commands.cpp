// The commands of the viewer and of the grid's video posters: storing a poster the page drew
// from a playing video, and handing a video to the desktop's own player.
#include <limits>
#include <span>

#include "app/runtime/state_services.hpp"
#include "core/cloud_refs.hpp"
#include "core/text.hpp"
#include "app/runtime/state_command.hpp"
#include "image/posters.hpp"
#include "index/photo_listings.hpp"

namespace moxel::app {

namespace {

// A request header holding a decimal id: visible ASCII, an optional leading "+", 64 bits.
std::optional<std::int64_t> decimal_header(const CommandCall& call, const std::string& name) {
  auto it = call.headers.find(name);
  if (it == call.headers.end()) return std::nullopt;
  const auto value = core::parse_plus_decimal(it->second);
  if (!value || *value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  return static_cast<std::int64_t>(*value);
}

// The poster as the named arguments {id, bytes}; it comes more often as the raw JPEG body with the
// video in "x-video-id".
struct PosterArgs {
  std::int64_t id = 0;
  std::vector<std::uint8_t> bytes;
  static constexpr auto json_fields() {
    return std::tuple{core::json_field("id", &PosterArgs::id), core::json_field("bytes", &PosterArgs::bytes)};
  }
};

CommandAnswer save_poster(const LibraryService& library, const DataFolders& folders,
                          const OrRawBody<PosterArgs>& args) {
  std::int64_t id = args.id;
  std::span<const std::uint8_t> bytes(args.bytes);
  if (args.raw) {
    auto header = decimal_header(*args.raw, "x-video-id");
    if (!header) return CommandAnswer::error("not a video");
    id = *header;
    bytes = std::span(reinterpret_cast<const std::uint8_t*>(args.raw->body.data()), args.raw->body.size());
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
  declare_command_using<OrRawBody<PosterArgs>, void, const LibraryService, const DataFolders>(
      table, "save_poster", CommandClass::Sync, save_poster);
  declare_command_using<IdArgs, void, const LibraryService, const PlatformFacilities>(
      table, "open_in_default_player", CommandClass::Sync, open_in_default_player);
}

}  // namespace moxel::app
