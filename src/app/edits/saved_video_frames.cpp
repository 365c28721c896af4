/*
 * Turns an uploaded JPEG into a photo file in the video's folder and a library row for it. The
 * checks on the request, the video and the picture all run before the write, so a refusal there
 * leaves nothing on disk. After the write, the file's time is settled before it is read back,
 * because that reading goes into both the row and the analysis job.
 */
#include "app/edits/saved_video_frames.hpp"
#include "app/runtime/state_services.hpp"

#include <algorithm>
#include <chrono>
#include <climits>
#include <filesystem>
#include <limits>

#include "analysis/media_facts.hpp"
#include "analysis/pipeline/pipeline_state.hpp"
#include "app/pictures/saved_pictures.hpp"
#include "app/runtime/event_sink.hpp"
#include "core/cloud_refs.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "image/photo_probe.hpp"
#include "image/saved_frames.hpp"
#include "index/photo_listings.hpp"
#include "index/scan/scan_records.hpp"
#include "index/undo/user_tags.hpp"
#include "app/runtime/error_text.hpp"

namespace moxel::app {

namespace {

std::filesystem::file_time_type file_time_of_ms(std::int64_t ms) {
  const std::chrono::system_clock::time_point at{std::chrono::milliseconds(ms)};
  return std::filesystem::file_time_type::clock::from_sys(at);
}

// Gives 0 when the time cannot be read, and also for times before 1970, so callers never see a
// negative value.
std::int64_t file_time_ms(const std::filesystem::path& path) {
  std::error_code ec;
  const auto time = std::filesystem::last_write_time(path, ec);
  if (ec) return 0;
  const auto since = std::filesystem::file_time_type::clock::to_sys(time).time_since_epoch();
  return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

}  // namespace

core::Result<SavedFrame> save_video_frame(const PictureSaving& saving, const FramePayload& payload) {
  if (!payload.raw) return sentence("No picture was sent.");
  const RawBody<FrameUpload>& frame = *payload.raw;
  if (!frame.video_id || !frame.frame_ms) return sentence("The video and time were not sent.");
  const std::uint64_t at_ms = *frame.frame_ms;
  auto row = index::photo_by_id(*saving.library, *frame.video_id);
  // A failed lookup, an unknown id and an item that is no video all get the same answer.
  if (!row || !*row || (*row)->kind != core::MediaKind::Video) return sentence("Not a video in the library.");
  const index::PhotoRow& video = **row;
  const std::span<const std::uint8_t> body = frame.bytes;
  if (auto refused = image::check_frame_jpeg(body)) return sentence(*refused);
  if (core::is_cloud_ref(video.path))
    return sentence("A frame cannot be saved beside a video that is in the Photos library.");
  const std::filesystem::path video_path(video.path);
  const std::filesystem::path folder = video_path.parent_path();
  if (folder.empty()) return sentence("The video's folder is not known.");
  std::string stem = video_path.stem().string();
  // The stem becomes part of the new file's name, so an empty or non-UTF-8 one is replaced.
  if (stem.empty() || !core::is_valid_utf8(stem)) stem = "video";

  image::FrameExifInfo info;
  info.taken_at = video.taken_at;
  // A position needs both coordinates; one alone is dropped.
  if (video.gps_lat && video.gps_lon) info.position = image::FrameExifInfo::Position{*video.gps_lat, *video.gps_lon};
  if (video.camera && !video.camera->empty()) info.camera = video.camera;
  const std::vector<std::uint8_t> bytes = image::add_exif_to_jpeg(body, info, at_ms);
  const image::FrameFile written =
      image::frame_file_name(folder, image::frame_time_label(stem, at_ms), "jpg", bytes, own_write_recorder(saving));
  if (!written.path) return sentence(image::frame_write_error_text(written.error));
  const std::filesystem::path& path = *written.path;

  if (!video.taken_at) {
    // Without a date the frame sorts by its file time: the video's, moved on by the frame's offset.
    const std::int64_t base = video.mtime >= 1 ? video.mtime : 0;
    const std::int64_t offset = static_cast<std::int64_t>(std::min<std::uint64_t>(at_ms, INT64_MAX));
    // Neither value is negative, so the subtraction cannot overflow, and a sum that would pass the
    // maximum stays at it. A base of 1700000000000 and a frame at 2500 ms give 1700000002500.
    const std::int64_t at = base > std::numeric_limits<std::int64_t>::max() - offset
                                ? std::numeric_limits<std::int64_t>::max()
                                : base + offset;
    std::error_code ignored;
    std::filesystem::last_write_time(path, file_time_of_ms(std::min<std::int64_t>(at, 253402300799000)), ignored);
  }
  // Read back from disk, not reused from above: setting the time may have failed, and a dated
  // video skips that step.
  const std::int64_t mtime = file_time_ms(path);
  image::MediaMeta meta = image::probe_photo_bytes(path, bytes);
  // Taken before the fallback below, so the row can tell a date held in the picture from one
  // borrowed from the file time.
  const std::optional<std::int64_t> exif_at = meta.taken_at;
  // Milliseconds to whole seconds: 1700000002500 becomes 1700000002.
  if (!meta.taken_at) meta.taken_at = mtime / 1000;
  meta.is_video = false;
  const index::MediaFacts facts = analysis::media_facts_of(meta);
  // Counts the bytes with the EXIF added, not the uploaded body.
  const auto size = static_cast<std::int64_t>(bytes.size());
  auto added = index::upsert_photo(*saving.library, video.folder_id, path.string(), size, mtime, facts, exif_at);
  if (!added) return sentence(core::user_message(added.error()));
  auto tagged = index::add_user_tag(*saving.library, {*added}, "Video frame");
  // A missing tag does not undo the save; the frame is still answered as saved.
  if (!tagged) core::log_line("[frames] cannot tag the saved frame: " + core::user_message(tagged.error()));
  // Without a running pipeline no job is queued here, and the row stands as added.
  if (saving.pipeline_handle && saving.pipeline_handle->pipeline()) {
    index::AnalysisJob job;
    job.path = path.string();
    job.folder_id = video.folder_id;
    job.size = static_cast<std::uint64_t>(size);
    job.mtime = mtime;
    saving.pipeline_handle->pipeline()->enqueue_analysis_jobs_first({job});
  }
  if (saving.events) emit_event(*saving.events, kFrameSavedEvent);
  return SavedFrame{*added, path.filename().string()};
}

}  // namespace moxel::app
