#include "app/media/media_routes.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/media/item_files.hpp"
#include "core/cloud_refs.hpp"
#include "core/disk_full.hpp"
#include "core/files.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "image/byte_range.hpp"
#include "image/posters.hpp"
#include "image/thumb_service.hpp"
#include "image/thumbs.hpp"
#include "index/photo_listings.hpp"

namespace moxel::app {

namespace {

// The row of the path's item id, or the status that answers instead.
struct FoundItem {
  std::optional<index::PhotoRow> row;
  int status = 0;
};
FoundItem find_item(const RouteCall& call, int status_on_db_error) {
  auto id = parse_item_id(call.path);
  if (!id || !call.state->library) return {std::nullopt, 404};
  auto row = index::photo_by_id(*call.state->library, *id);
  core::log_if_failed(row, "[media] reading the row of item " + std::to_string(*id));
  if (!row.ok()) return {std::nullopt, status_on_db_error};
  // A row the scan marked missing names no file of the library any more, whatever is at its path.
  if (!*row || (*row)->missing) return {std::nullopt, 404};
  return {std::move(*row), 0};
}

// The range asked for is sent whole, read from the file as the web view takes it. WebKitGTK's media
// loader takes an answer's length, counted from where it asked, as the rest of the file: a reply cut
// at 4 MiB ended every longer video there, and one whose index lies at its end did not play at all.
void stream_video_reply(const index::LibraryDb& db, const index::PhotoRow& row, const std::optional<std::string>& range,
                        const MediaResponder& respond) {
  auto file = open_item_file(db, row);
  if (!file.ok()) {
    if (core::is_cloud_ref(row.path)) core::log_failure("[video] fetching " + row.path, file.error());
    respond(empty_response(file.error().kind() == core::ErrorKind::Db ? 500 : 404));
    return;
  }
  struct stat facts {};
  if (::fstat(file->fd(), &facts) != 0) {
    respond(empty_response(404));
    return;
  }
  const auto total = static_cast<std::uint64_t>(facts.st_size);
  std::optional<std::string_view> header;
  if (range) header = *range;
  auto slice = image::requested_byte_range(header, total);
  if (!slice) {
    respond(MediaResponse{416, {{"Content-Range", "bytes */" + std::to_string(total)}}, {}});
    return;
  }
  respond(partial_content_response(std::move(file).value(), *slice, total, image::video_content_type(row.path)));
}

void fetch_cloud_poster_reply(const std::string& item_path, const std::filesystem::path& poster_file,
                              const MediaResponder& respond) {
  auto bytes = image::fetch_cloud_poster(item_path, poster_file);
  if (!bytes.ok()) {
    core::log_failure("[poster] fetching the poster of " + item_path, bytes.error());
    respond(empty_response(404));
    return;
  }
  respond(jpeg_response(std::move(bytes).value()));
}

// A thumbnail that cannot be made for what the file is (no picture the decoders take) or because it
// is gone says so with a 4xx; only a fault of the program's own side is a 500. The front end marks
// the cell on any failed reply.
int thumbnail_failure_status(const core::CoreError& error, const std::string& photo_path) {
  if (core::is_disk_full(error)) return kept_picture_failure_status(error);
  switch (error.kind()) {
    case core::ErrorKind::Image:
    case core::ErrorKind::Unsupported: return 415;
    case core::ErrorKind::NotFound: return 404;
    default: break;
  }
  if (!core::is_cloud_ref(photo_path) && core::found_nothing(error)) return 404;
  return 500;
}

// Whether the address's query holds `pair` ("alpha=1") as one of its parts.
bool query_holds(const std::optional<std::string>& query, std::string_view pair) {
  if (!query) return false;
  std::string_view rest = *query;
  for (;;) {
    const auto amp = rest.find('&');
    if (rest.substr(0, amp) == pair) return true;
    if (amp == std::string_view::npos) return false;
    rest.remove_prefix(amp + 1);
  }
}

// The formats whose decoded pictures can carry transparency; a view with alpha of any other is
// the ordinary view picture.
bool may_have_alpha(const std::string& photo_path) {
  const std::string ext = core::to_lower_ascii(std::filesystem::path(photo_path).extension().string());
  return ext == ".png" || ext == ".webp" || ext == ".gif" || ext == ".tif" || ext == ".tiff";
}

}  // namespace

void serve_thumbnail(const RouteCall& call, const MediaResponder& respond) {
  const std::string_view word = first_segment(call.path);
  image::ThumbKind kind;
  if (word == "grid") kind = image::ThumbKind::Grid;
  else if (word == "view") kind = image::ThumbKind::View;
  else return respond(empty_response(404));

  FoundItem item = find_item(call, 500);
  if (!item.row) return respond(empty_response(item.status));
  const index::PhotoRow& row = *item.row;
  // "alpha=1": the page lays the picture over its own colour (the collage page), so transparent
  // parts stay transparent instead of turning white.
  if (kind == image::ThumbKind::View && query_holds(call.query, "alpha=1") && may_have_alpha(row.path))
    kind = image::ThumbKind::ViewAlpha;
  const auto reply = [kind](std::string bytes) {
    return kind == image::ThumbKind::ViewAlpha ? picture_response(std::move(bytes), "image/png")
                                               : jpeg_response(std::move(bytes));
  };

  if (row.kind == core::MediaKind::Video) {
    // A video's grid picture is made by the front end from its poster; none is made here.
    if (kind != image::ThumbKind::Grid) return respond(empty_response(404));
    auto bytes = core::read_file_bytes(image::thumb_path(call.state->thumbs_dir, kind, row.id, row.mtime, row.size));
    return respond(bytes.ok() ? jpeg_response(std::move(bytes).value()) : empty_response(404));
  }
  // A thumbnail made before is only read: the service's workers are for making new ones, and a
  // grid page asks for hundreds of cached ones at once. Files appear whole (written, then renamed).
  // Every maker of thumbnails reads the item's file as it is found inside its library folder, so a
  // cached one shows a file of the library and needs no look at the folder now: the row's check
  // above (gone, marked missing) is all it takes.
  if (auto cached = core::read_file_bytes(image::thumb_path(call.state->thumbs_dir, kind, row.id, row.mtime, row.size));
      cached.ok() && !cached->empty())
    return respond(reply(std::move(cached).value()));
  // A new one is made only of a regular file reached inside its library folder; why not says the
  // answer (gone, or there but no file to read). The file opened for that check is the one decoded.
  image::CheckedPhotoFile opened;
  if (!core::is_cloud_ref(row.path)) {
    auto file = open_item_file(*call.state->library, row);
    if (!file.ok()) return respond(empty_response(item_file_failure_status(file.error())));
    opened = std::make_shared<const core::FileHandle>(std::move(file).value());
  }
  if (!call.state->thumb_service) return respond(empty_response(500));
  image::request_thumbnail(*call.state->thumb_service, image::ThumbRequest{row.id, row.mtime, kind, row.size}, row.path,
                           std::move(opened),
                           [respond, reply, path = row.path](core::Result<std::filesystem::path> made) {
                             // The service logs its own failures.
                             if (!made.ok())
                               return respond(empty_response(thumbnail_failure_status(made.error(), path)));
                             auto bytes = core::read_file_bytes(*made);
                             if (!bytes.ok()) {
                               core::log_failure("[thumb] reading " + made->string(), bytes.error());
                               return respond(empty_response(500));
                             }
                             respond(reply(std::move(bytes).value()));
                           });
}

void serve_video(const RouteCall& call, const MediaResponder& respond) {
  FoundItem item = find_item(call, 500);
  if (!item.row) return respond(empty_response(item.status));
  if (item.row->kind != core::MediaKind::Video) return respond(empty_response(404));
  spawn_reply_thread(
      call,
      [state = call.state, row = std::move(*item.row), range = call.range, respond] {
        stream_video_reply(*state->library, row, range, respond);
      },
      respond);
}

void serve_poster(const RouteCall& call, const MediaResponder& respond) {
  // Any failure here is 404: the front end then makes the poster itself.
  FoundItem item = find_item(call, 404);
  if (!item.row) return respond(empty_response(404));
  const index::PhotoRow& row = *item.row;
  if (auto bytes = image::read_poster(call.state->posters_dir, row.id, row.mtime, row.size))
    return respond(jpeg_response(std::move(*bytes)));
  if (!core::is_cloud_ref(row.path)) return respond(empty_response(404));
  spawn_reply_thread(
      call,
      [path = row.path, poster = image::poster_path(call.state->posters_dir, row.id, row.mtime, row.size), respond] {
        fetch_cloud_poster_reply(path, poster, respond);
      },
      respond);
}

MediaResponse partial_content_response(core::FileHandle file, image::ByteRange range, std::uint64_t total,
                                       std::string_view content_type) {
  // No "Access-Control-Allow-Origin", as for every reply of the loopback server.
  MediaResponse reply{206,
                      {{"Content-Type", std::string(content_type)},
                       {"Accept-Ranges", "bytes"},
                       {"Content-Range", "bytes " + std::to_string(range.start) + "-" + std::to_string(range.end) +
                                             "/" + std::to_string(total)}},
                      {}};
  reply.file_body = std::make_shared<platform::FileBody>(
      platform::FileBody{std::move(file), range.start, range.end - range.start + 1});
  return reply;
}

void add_picture_routes(MediaRoutes& routes) {
  routes.thumbnail = serve_thumbnail;
  routes.video = serve_video;
  routes.poster = serve_poster;
}

}  // namespace moxel::app
