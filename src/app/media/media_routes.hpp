// The picture and video routes of the `moxel` scheme: grid and view thumbnails, video bytes in
// ranges, and posters. Each finds its item through the library's single-photo look-up.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/runtime/media_route.hpp"
#include "core/files.hpp"
#include "image/byte_range.hpp"

namespace moxel::app {

// Sets the thumbnail, video and poster routes.
void add_picture_routes(MediaRoutes& routes);

void serve_thumbnail(const RouteCall& call, const MediaResponder& respond);
// The reply comes from a thread of its own; nothing of the file is read on the router's thread.
void serve_video(const RouteCall& call, const MediaResponder& respond);
void serve_poster(const RouteCall& call, const MediaResponder& respond);

// 206 with the range `range` of the open file `file` of `total` bytes, read as the client takes it.
MediaResponse partial_content_response(core::FileHandle file, image::ByteRange range, std::uint64_t total,
                                       std::string_view content_type);

}  // namespace moxel::app
