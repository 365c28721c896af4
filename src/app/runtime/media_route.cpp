/*
 * Routes a media request by the first segment of its path and supplies the helpers that parse
 * paths and build replies. route_media_request looks up the shared services, fills a RouteCall,
 * picks one handler and moves the responder into it. Until the lookup yields services, the answer
 * is 503 whatever the path. The handler gets the path whole, and parse_item_id reads an id out of
 * its second segment.
 */
#include "app/runtime/media_route.hpp"
#include "app/runtime/state_services.hpp"

#include <charconv>

namespace moxel::app {

// An empty or all-slash path gives one empty segment, so the result is never empty; "/face//7/"
// gives "face", "" and "7". The segments are views into the caller's text and must not outlive it.
std::vector<std::string_view> path_segments(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::vector<std::string_view> segments;
  std::size_t pos = 0;
  for (;;) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) {
      segments.push_back(path.substr(pos));
      return segments;
    }
    segments.push_back(path.substr(pos, end - pos));
    pos = end + 1;
  }
}

std::string_view first_segment(std::string_view path) { return path_segments(path).front(); }

std::optional<std::int64_t> parse_item_id(std::string_view path) {
  auto segments = path_segments(path);
  if (segments.size() < 2) return std::nullopt;
  std::string_view text = segments[1];
  // std::from_chars refuses a leading "+", so it is dropped here: "/edit/+42" gives 42.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || (text.front() == '-' && text.size() == 1)) return std::nullopt;
  std::int64_t id = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  // from_chars stops at the first non-digit without an error, so "42x" is caught only by comparing
  // the end; a number too large for 64 bits sets ec.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // from_chars takes "-" itself; a second sign after "+" is not a number.
  if (segments[1].size() > 1 && segments[1][0] == '+' && segments[1][1] == '-') return std::nullopt;
  return id;
}

std::optional<std::string> usable_range_header(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  // One bad byte, such as a line break, drops the whole value, and the video route is then called
  // as if no range had been sent.
  for (unsigned char c : *value)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
  return value;
}

MediaResponse empty_response(int status) { return MediaResponse{status, {}, {}}; }

MediaResponse picture_response(std::string bytes, std::string_view content_type) {
  // No "Access-Control-Allow-Origin": the front end is same-origin, and an open header would let
  // any web page read the user's pictures from the loopback server.
  return MediaResponse{
      200,
      {{"Content-Type", std::string(content_type)}, {"Cache-Control", "public, max-age=31536000, immutable"}},
      std::move(bytes)};
}

MediaResponse jpeg_response(std::string bytes) { return picture_response(std::move(bytes), "image/jpeg"); }

std::shared_ptr<const RouteServices> route_services(const Services& services) {
  // The library comes last in set-up: once it is there, so are the others.
  auto found =
      services_of<const LibraryService, const ThumbnailService, const DataFolders, const GeoServices>(services);
  if (!found) return nullptr;
  const auto& [library, thumbnails, folders, geo] = *found;
  // The fields are filled by position and the three folders share one type, so a swapped pair
  // would still compile.
  return std::make_shared<const RouteServices>(RouteServices{library->library, thumbnails->thumbs, folders->thumbs_dir,
                                                             folders->posters_dir, folders->faces_dir,
                                                             geo->tile_service});
}

void route_media_request(const MediaRoutes& routes, const StateLookup& state, MediaRequest request,
                         MediaResponder respond, const Services* services) {
  // Routes receive this local by reference, so one that answers later on another thread has to
  // copy what it needs.
  RouteCall call;
  call.services = services;
  call.state = state();
  if (!call.state) {
    // The window is up before set-up has finished; the front end loads the picture again later.
    respond(MediaResponse{503, {{"Retry-After", "1"}}, {}});
    return;
  }
  call.reply_threads = routes.reply_threads;
  call.path = request.path.empty() ? "/" : request.path;
  // The word is a view into call.path, which must stay unchanged while the route is chosen.
  const std::string_view word = first_segment(call.path);
  const Route* route = &routes.thumbnail;
  // The view picture reads "alpha=1" from its query.
  if (word == "view") call.query = request.query;
  if (word == "tile") {
    route = &routes.tile;
  } else if (word == "face") {
    route = &routes.face;
    call.query = request.query;
  } else if (word == "edit") {
    route = &routes.edit;
    call.query = request.query;
  } else if (word == "video") {
    route = &routes.video;
    auto range = request.headers.find("range");
    if (range != request.headers.end()) call.range = usable_range_header(range->second);
  } else if (word == "poster") {
    route = &routes.poster;
  } else if (word == "mosaic") {
    route = &routes.mosaic;
  }
  // Calling an empty std::function would throw; the responder has not been moved yet, so it can
  // still answer.
  if (!*route) {
    respond(empty_response(404));
    return;
  }
  (*route)(call, std::move(respond));
}

}  // namespace moxel::app
