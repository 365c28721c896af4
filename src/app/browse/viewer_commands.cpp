// The commands of the viewer and of the grid's video posters: storing a poster the page drew
// from a playing video, and handing a video to the desktop's own player.
#include <charconv>

#include "app/runtime/state_services.hpp"
#include "core/cloud_refs.hpp"
#include "app/runtime/state_command.hpp"
#include "image/posters.hpp"
#include "index/photo_listings.hpp"

namespace moxel::app {

namespace {

// A request header holding a decimal id: visible ASCII, an optional leading "+", 64 bits.
std::optional<std::int64_t> decimal_header(const CommandCall& call, const std::string& name) {
  auto it = call.headers.find(name);
  if (it == call.headers.end()) return std::nullopt;
  std::string_view text = it->second;
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The poster comes as the raw JPEG body with the video in "x-video-id", or as the named
// arguments {id, bytes}.
CommandAnswer save_poster(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto library = in.service<const LibraryService>();
  auto folders = in.service<const DataFolders>();
  std::int64_t id = 0;
  std::vector<std::uint8_t> json_bytes;
  const bool raw = is_raw_body(call);
  if (!raw) in.required("id", id).required("bytes", json_bytes);
  if (in.failed()) return in.failure();
  if (raw) {
    auto header = decimal_header(call, "x-video-id");
    if (!header) return CommandAnswer::error("not a video");
    id = *header;
  }
  const auto bytes = raw ? std::span(reinterpret_cast<const std::uint8_t*>(call.body.data()), call.body.size())
                         : std::span<const std::uint8_t>(json_bytes);
  std::optional<image::PosterTarget> target;
  if (auto row = index::photo_by_id(*library->library, id); row && row->has_value()) {
    const index::PhotoRow& r = **row;
    target = image::PosterTarget{r.id, r.mtime, r.size, r.kind == core::MediaKind::Video};
  }
  if (auto refused = image::save_poster(folders->posters_dir, target, bytes)) return CommandAnswer::error(*refused);
  return answer_null();
}

// The desktop's own player gets the file as one argument; a video that lives only in a cloud
// drive is fetched into the cloud cache first.
struct PlayedVideoArgs {
  std::int64_t id = 0;
  static constexpr auto json_fields() { return std::tuple{core::json_field("id", &PlayedVideoArgs::id)}; }
};

CommandAnswer open_in_default_player(const LibraryService& library, const PlatformFacilities& facilities,
                                     const PlayedVideoArgs& args) {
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
  table.add("save_poster", CommandClass::Sync, StateNeed::ReadsState, save_poster);
  declare_command_using<PlayedVideoArgs, void, const LibraryService, const PlatformFacilities>(
      table, "open_in_default_player", CommandClass::Sync, open_in_default_player);
}

}  // namespace moxel::app
