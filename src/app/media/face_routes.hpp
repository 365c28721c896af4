// The `face` route of the `moxel` scheme: square face pictures of 96, 160 or 320 pixels, cut once
// from a photo's view thumbnail or a video's frame and kept in the faces folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "app/runtime/media_route.hpp"
#include "core/core_error.hpp"
#include "image/decoded_picture.hpp"
#include "index/people/faces.hpp"

namespace moxel::app {

void add_face_route(MediaRoutes& routes);

void serve_face(const RouteCall& call, const MediaResponder& respond);

// The stem of a stored crop: photo id, file time, file size, the box with four decimals and the
// size joined by "-", then "-f" and the frame time for a face of a video. A changed file, box or
// size gives another name, so a stored crop is never stale.
std::string face_crop_key(const index::FaceOnPhoto& face, std::uint32_t size, std::optional<std::int64_t> frame_ms);

// The bytes of `{key}.jpg` when it exists and is not empty.
std::optional<std::string> read_cached_face_crop(const std::filesystem::path& faces_dir, const std::string& key);

// The stored crop, or one cut from the picture file (a view thumbnail) or from a decoded frame and
// then stored; a crop that cannot be stored is still the result.
core::Result<std::string> load_or_make_face_crop_from_file(const std::filesystem::path& faces_dir,
                                                           const std::string& key,
                                                           const std::filesystem::path& picture_file,
                                                           const index::FaceOnPhoto& face, std::uint32_t size);
core::Result<std::string> load_or_make_face_crop(const std::filesystem::path& faces_dir, const std::string& key,
                                                 const image::DecodedPicture& frame, const index::FaceOnPhoto& face,
                                                 std::uint32_t size);

}  // namespace moxel::app
