// The router of the `moxel` scheme: picks a route by the first path segment and hands it the
// request. Routes answer through the responder exactly once, at once or later on another thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/runtime/services.hpp"
#include "core/worker_thread.hpp"
#include "app/runtime/state_services.hpp"
#include "platform/local_server.hpp"

namespace moxel::app {

using platform::MediaRequest;
using platform::MediaResponder;
using platform::MediaResponse;

// What the routes read of the run's services: the library, the thumbnails and their folders, the
// posters, the face crops and the map tiles.
struct RouteServices {
  std::shared_ptr<index::LibraryDb> library;
  std::shared_ptr<image::ThumbService> thumb_service;
  std::filesystem::path thumbs_dir;
  std::filesystem::path posters_dir;
  std::filesystem::path faces_dir;
  std::shared_ptr<geo::TileService> tile_service;
};

// What every route is given: a copy of the services it reads, the path as received, and the extra
// input its route wants (the query for face and edit, the Range header for video).
struct RouteCall {
  std::shared_ptr<const RouteServices> state;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> range;
  // Where a slow reply gets its thread (see spawn_reply_thread).
  std::shared_ptr<core::WorkerGroup> reply_threads;
  // The run's services, which a route reads only through the declaration of those it uses
  // (`route_using`).
  const Services* services = nullptr;
};
using Route = std::function<void(const RouteCall&, MediaResponder)>;

// A route that reads services of the run beyond those every route is given (the built mosaic), named
// where the route is made as a command names its own in its declaration: `body` is
// `(const RouteCall&, const MediaResponder&, Used&...)`. While one of them is missing the route
// answers 404, as for a picture that is not there.
template <class... Used, class Body>
Route route_using(Body body) {
  return [body = std::move(body)](const RouteCall& call, const MediaResponder& respond) {
    auto found = call.services ? services_of<Used...>(*call.services) : std::nullopt;
    if (!found) return respond(MediaResponse{404, {}, {}});
    std::apply([&](const auto&... service) { body(call, respond, *service...); }, *found);
  };
}

// The routes; one not set answers 404.
struct MediaRoutes {
  Route tile, face, edit, video, poster, mosaic;
  Route thumbnail;  // grid, view and every other first segment
  // The threads of slow replies; the shell stops them before the services they read.
  std::shared_ptr<core::WorkerGroup> reply_threads = std::make_shared<core::WorkerGroup>();
};

// The services the router reads for each request; null before set-up has provided them.
using StateLookup = std::function<std::shared_ptr<const RouteServices>()>;
std::shared_ptr<const RouteServices> route_services(const Services& services);

void route_media_request(const MediaRoutes& routes, const StateLookup& state, MediaRequest request,
                         MediaResponder respond, const Services* services = nullptr);

// The path without its leading and trailing "/", split on every "/" (empty segments kept).
std::vector<std::string_view> path_segments(std::string_view path);
std::string_view first_segment(std::string_view path);
// The second segment as a signed 64-bit decimal: optional sign, digits only, within range.
std::optional<std::int64_t> parse_item_id(std::string_view path);
// A Range header is kept only when every byte is a tab or printable ASCII.
std::optional<std::string> usable_range_header(const std::optional<std::string>& value);

MediaResponse empty_response(int status);
// A picture that may be kept for a year: its URL changes with the file.
MediaResponse jpeg_response(std::string bytes);
// The same for a picture of another type ("image/png").
MediaResponse picture_response(std::string bytes, std::string_view content_type);

// Runs one request's reply on a thread of the call's group; when none can be had (the program is
// stopping, or the system has no thread to give) the request gets 500 and the program goes on.
template <class Body>
void spawn_reply_thread(const RouteCall& call, Body body, const MediaResponder& respond) {
  if (!call.reply_threads) return respond(empty_response(500));
  auto started = call.reply_threads->start([body = std::move(body)](core::WorkerSignal&) mutable { body(); });
  if (!started.ok()) respond(empty_response(500));
}

}  // namespace moxel::app
