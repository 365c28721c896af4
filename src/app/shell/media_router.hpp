// The router of the `moxel` scheme: picks a route by the first path segment and hands it the
// request. Routes answer through the responder exactly once, at once or later on another thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "app/shell/app_state.hpp"
#include "platform/local_server.hpp"

namespace moxel::app {

using platform::MediaRequest;
using platform::MediaResponder;
using platform::MediaResponse;

// What every route is given: a copy of the state, the path as received, and the extra input its
// route wants (the query for face and edit, the Range header for video).
struct RouteCall {
  std::shared_ptr<const AppState> state;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> range;
};
using Route = std::function<void(const RouteCall&, MediaResponder)>;

// The routes; one not set answers 404.
struct MediaRoutes {
  Route tile, face, edit, video, poster, mosaic;
  Route thumbnail;  // grid, view and every other first segment
};

// The state the router reads for each request; null before set-up has stored it.
using StateLookup = std::function<std::shared_ptr<const AppState>()>;

void route_media_request(const MediaRoutes& routes, const StateLookup& state, MediaRequest request,
                         MediaResponder respond);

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

// Starts a detached thread for one request; when none can be started the request gets 500 and
// the program goes on.
template <class Body>
void spawn_reply_thread(Body body, const MediaResponder& respond) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error&) {
    respond(empty_response(500));
  }
}

}  // namespace moxel::app
