#include "app/media/face_routes.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <memory>
#include <system_error>
#include <utility>

#include "analysis/face_crops.hpp"
#include "app/media/item_files.hpp"
#include "core/cloud_refs.hpp"
#include "core/disk_full.hpp"
#include "core/files.hpp"
#include "core/log.hpp"
#include "image/posters.hpp"
#include "image/thumb_service.hpp"
#include "image/video_frames.hpp"

namespace moxel::app {

namespace {

constexpr std::uint32_t kFrameSide = 1024;

void append_fixed4(std::string& out, float value) {
  char text[64];
  auto [end, ec] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 4);
  out.append(text, ec == std::errc() ? end : text);
}

std::filesystem::path crop_path(const std::filesystem::path& faces_dir, const std::string& key) {
  return faces_dir / (key + ".jpg");
}

// Written under a name of its own and renamed over `{key}.jpg`: two requests storing the same crop
// never mix their bytes, and an empty file left by a failed write is replaced. Failures only cost
// the next request a new cut.
void store_face_crop(const std::filesystem::path& faces_dir, const std::string& key, const std::string& bytes) {
  const std::span data(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  core::Status kept = image::write_file_via_tmp(crop_path(faces_dir, key), data, true);
  // The crops live in the data folder: their writes tell whether its disk has room.
  core::data_folder_disk().note(kept);
  core::log_if_failed(kept, "[face] keeping the crop " + key);
}

template <class Make>
core::Result<std::string> load_or_make(const std::filesystem::path& faces_dir, const std::string& key, Make make) {
  // Another request may have made it meanwhile.
  if (auto stored = read_cached_face_crop(faces_dir, key)) return std::move(*stored);
  auto jpeg = make();
  if (!jpeg.ok()) return std::move(jpeg).error();
  std::string bytes(jpeg->begin(), jpeg->end());
  store_face_crop(faces_dir, key, bytes);
  return bytes;
}

void log_face_failure(std::int64_t face_id, const core::CoreError& error) {
  core::log_failure("[face] cutting the crop of face " + std::to_string(face_id), error);
}

struct FaceJob {
  std::int64_t face_id = 0;
  index::FaceOnPhoto face;
  std::uint32_t size = 96;
  std::filesystem::path faces_dir;
  std::string key;
  // The item's file as the route checked it (none for a cloud item), for a frame to be read from.
  std::shared_ptr<const core::FileHandle> file;
};

void video_face_crop_reply(const FaceJob& job, std::int64_t frame_ms, const MediaResponder& respond) {
  auto made = [&]() -> core::Result<std::string> {
    // A face's stored frame time comes from the analysis's own read of the video, whose length may
    // differ by a frame from this one's: a time at the end still crops from the last frame.
    const auto at = static_cast<std::uint64_t>(std::max<std::int64_t>(frame_ms, 0));
    auto grab = [&](const auto& video) {
      return image::grab_video_frame(video, at, kFrameSide, image::PastTheEnd::LastFrame);
    };
    auto frame = job.file ? grab(*job.file) : [&]() -> core::Result<image::VideoFrame> {
      MOXEL_ASSIGN_OR_RETURN(std::string local, core::fetch_cloud_item(job.face.photo.path, true));
      return grab(std::filesystem::path(local));
    }();
    if (!frame.ok()) return std::move(frame).error();
    return load_or_make_face_crop(job.faces_dir, job.key, frame->picture, job.face, job.size);
  }();
  if (!made.ok()) {
    log_face_failure(job.face_id, made.error());
    return respond(empty_response(kept_picture_failure_status(made.error())));
  }
  respond(jpeg_response(std::move(made).value()));
}

}  // namespace

std::string face_crop_key(const index::FaceOnPhoto& face, std::uint32_t size, std::optional<std::int64_t> frame_ms) {
  std::string key =
      std::to_string(face.photo.id) + "-" + std::to_string(face.photo.mtime) + "-" + std::to_string(face.photo.size);
  for (float side : {face.x, face.y, face.w, face.h}) {
    key += '-';
    append_fixed4(key, side);
  }
  key += "-" + std::to_string(size);
  if (frame_ms) key += "-f" + std::to_string(*frame_ms);
  return key;
}

std::optional<std::string> read_cached_face_crop(const std::filesystem::path& faces_dir, const std::string& key) {
  auto bytes = core::read_file_bytes(crop_path(faces_dir, key));
  if (!bytes.ok() || bytes->empty()) return std::nullopt;
  return std::move(bytes).value();
}

core::Result<std::string> load_or_make_face_crop_from_file(const std::filesystem::path& faces_dir,
                                                           const std::string& key,
                                                           const std::filesystem::path& picture_file,
                                                           const index::FaceOnPhoto& face, std::uint32_t size) {
  return load_or_make(faces_dir, key, [&]() -> core::Result<std::vector<std::uint8_t>> {
    auto bytes = core::read_file_bytes(picture_file);
    if (!bytes.ok()) return std::move(bytes).error();
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes->data());
    return analysis::face_thumbnail_jpeg({data, bytes->size()}, face.x, face.y, face.w, face.h, size);
  });
}

core::Result<std::string> load_or_make_face_crop(const std::filesystem::path& faces_dir, const std::string& key,
                                                 const image::DecodedPicture& frame, const index::FaceOnPhoto& face,
                                                 std::uint32_t size) {
  // Cut from the decoded frame itself: a JPEG round trip would only lose detail.
  return load_or_make(faces_dir, key,
                      [&] { return analysis::face_crop_jpeg(frame, face.x, face.y, face.w, face.h, size); });
}

void serve_face(const RouteCall& call, const MediaResponder& respond) {
  std::optional<std::string_view> query;
  if (call.query) query = *call.query;
  const std::uint32_t size = analysis::parse_size_param(query);
  const auto face_id = parse_item_id(call.path);
  if (!face_id || !call.state->library) return respond(empty_response(404));
  auto face = index::face_box(*call.state->library, *face_id);
  if (!face.ok()) return respond(empty_response(500));
  // A face of a photo the scan marked missing has nothing of the library left to be cut from.
  if (!*face || (*face)->photo.missing) return respond(empty_response(404));
  // A failed look-up of the frame time counts as a face of a photo.
  auto frame = index::face_frame_ms(*call.state->library, *face_id);
  core::log_if_failed(frame, "[face] reading the frame time of face " + std::to_string(*face_id));
  const std::optional<std::int64_t> frame_ms = frame.ok() ? *frame : std::nullopt;

  FaceJob job{*face_id, std::move(**face), size, call.state->faces_dir, {}, {}};
  job.key = face_crop_key(job.face, size, frame_ms);
  // A crop made before was cut from the file as found inside its library folder, so it is answered
  // on the row's check alone, as the grid and view routes answer their thumbnails; only a crop cut
  // now needs the file to be a regular file reached inside its library folder.
  if (auto stored = read_cached_face_crop(job.faces_dir, job.key)) return respond(jpeg_response(std::move(*stored)));
  if (!core::is_cloud_ref(job.face.photo.path)) {
    auto file = open_item_file(*call.state->library, job.face.photo);
    if (!file.ok()) return respond(empty_response(item_file_failure_status(file.error())));
    job.file = std::make_shared<const core::FileHandle>(std::move(file).value());
  }

  if (frame_ms) {
    spawn_reply_thread(
        call, [job = std::move(job), ms = *frame_ms, respond] { video_face_crop_reply(job, ms, respond); }, respond);
    return;
  }
  if (!call.state->thumb_service) return respond(empty_response(500));
  const index::PhotoRow& photo = job.face.photo;
  const image::ThumbRequest view{photo.id, photo.mtime, image::ThumbKind::View, photo.size};
  const std::string photo_path = photo.path;
  image::CheckedPhotoFile opened = job.file;
  image::request_thumbnail(*call.state->thumb_service, view, photo_path, std::move(opened),
                           [job = std::move(job), respond](core::Result<std::filesystem::path> made) {
                             if (!made.ok()) {
                               log_face_failure(job.face_id, made.error());
                               return respond(empty_response(kept_picture_failure_status(made.error())));
                             }
                             auto crop =
                                 load_or_make_face_crop_from_file(job.faces_dir, job.key, *made, job.face, job.size);
                             if (!crop.ok()) {
                               log_face_failure(job.face_id, crop.error());
                               return respond(empty_response(kept_picture_failure_status(crop.error())));
                             }
                             respond(jpeg_response(std::move(crop).value()));
                           });
}

void add_face_route(MediaRoutes& routes) { routes.face = serve_face; }

}  // namespace moxel::app
