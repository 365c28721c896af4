#include "analysis/pipeline/item_analysis.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>

#include "analysis/media_facts.hpp"
#include "analysis/pipeline/result_storing.hpp"
#include "analysis/video_analysis.hpp"
#include "core/disk_full.hpp"
#include "core/cloud_refs.hpp"
#include "core/cloud_waits.hpp"
#include "core/date_rules.hpp"
#include "core/files.hpp"
#include "core/log.hpp"
#include "core/perf_report.hpp"
#include "core/sha256.hpp"
#include "core/text.hpp"
#include "core/working_registry.hpp"
#include "image/image_codecs.hpp"
#include "image/photo_decode.hpp"
#include "image/photo_probe.hpp"
#include "image/resample.hpp"
#include "image/thumbs.hpp"
#include "index/analysis_results.hpp"
#include "index/library_files.hpp"
#include "index/library_folders.hpp"
#include "index/scan/file_keys.hpp"
#include "index/scan/scan_records.hpp"
#include "index/taken_at_dates.hpp"

namespace moxel::analysis {

namespace {

// Hands the samples of an item's picture back to the worker's spare memory once the item is done.
struct SamplesBack {
  std::vector<std::uint8_t>& spare;
  std::optional<image::DecodedPicture>& picture;
  SamplesBack(std::vector<std::uint8_t>& to, std::optional<image::DecodedPicture>& from) : spare(to), picture(from) {}
  SamplesBack(const SamplesBack&) = delete;
  SamplesBack& operator=(const SamplesBack&) = delete;
  ~SamplesBack() {
    if (picture && picture->samples.capacity() > spare.capacity()) spare = std::move(picture->samples);
  }
};

constexpr std::uint32_t kAnalysisSide = 1024;
constexpr std::uint32_t kEmbedSide = 256;

std::string_view as_text(const FileBytes& bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

// A photo is read whole once for its keys, facts and pixels; one larger than any picture the
// decoders take would only fill the memory (three 3 GiB files, three workers).
constexpr std::uint64_t kMostBytesReadWhole = image::kMaxPictureBytes;
constexpr std::string_view kTooLargeToRead = "the file is too large to be read whole";

// A file too large to read whole, or one that is no regular file (a FIFO, socket or device named
// like a photo), gives the same answer until it changes, which clears the mark with its keys: both
// are `Unsupported`. So does a file whose permissions forbid reading it: they stay as they are
// until someone changes them, and the file is tried again once it changes. Any other failure (a
// lock, a download still running, a network folder gone) may pass.
bool never_readable(const std::string& path, const core::CoreError& error) {
  if (error.kind() == core::ErrorKind::Unsupported) return true;
  if (core::is_cloud_ref(path)) return false;
  // The open's own answer, given with the process's effective ids and capabilities: a second look
  // at the name would ask whatever stands there by now.
  const std::optional<int> number = core::os_error_number(error);
  return number && (*number == EACCES || *number == EPERM);
}

// The file is no longer where the item was found (deleted or moved since it was listed or queued),
// or what stands at its name is no file of the library (a link, its folder gone from the library),
// as the failed open of the file found.
bool file_is_gone(const std::string& path, const core::CoreError& error) {
  if (core::is_cloud_ref(path)) return false;
  return core::found_nothing(error);
}

// The item's file opened as every reader of the library opens it, for its readers to read through
// it alone, or why it cannot be; none for a cloud item, which its reader fetches.
core::Result<std::optional<core::FileHandle>> open_work_item_file(const AnalysisPipeline& pipeline,
                                                                  const WorkItem& item) {
  if (core::is_cloud_ref(item.path)) return std::optional<core::FileHandle>();
  MOXEL_ASSIGN_OR_RETURN(core::FileHandle file, index::open_folder_file(pipeline.library(), item.folder_id, item.path));
  return std::optional<core::FileHandle>(std::move(file));
}

// A file deleted since it was queued, or one of a folder removed meanwhile, goes without a word, as
// ever; what the opener refused inside a folder that still holds the path (a link in the file's
// place or on its way) is no file of the library, and the log says it was skipped.
void log_skipped(const AnalysisPipeline& pipeline, const WorkItem& item, const core::CoreError& why) {
  if (why.kind() != core::ErrorKind::NotFound) return;
  auto folder = index::folder_by_id(pipeline.library(), item.folder_id);
  if (!folder.ok() || !*folder || !core::path_is_below((*folder)->path, item.path)) return;
  core::log_line("[analysis] skipping " + item.path + ": " + why.detail());
}

// Read in pieces that stay in the processor's cache while they are hashed.
constexpr std::size_t kHashedReadBytes = 256 * 1024;

// The whole file; with `digest`, each piece is added to it as it arrives.
core::Result<FileBytes> read_whole_file(const core::FileHandle& file, core::Sha256* digest) {
  const int fd = file.fd();
  struct stat info {};
  std::size_t expected = 0;
  if (::fstat(fd, &info) == 0 && info.st_size > 0) expected = static_cast<std::size_t>(info.st_size);
  if (expected > kMostBytesReadWhole) return core::CoreError::unsupported(std::string(kTooLargeToRead));
  // Read straight into the buffer; a file that grew meanwhile is read to its new end.
  FileBytes bytes(expected + 1);
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) bytes.resize(bytes.size() * 2);
    std::size_t room = bytes.size() - filled;
    if (digest) room = std::min(room, kHashedReadBytes);
    const ssize_t got = ::read(fd, bytes.data() + filled, room);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      return core::core_error_from_errno(errno);
    }
    if (digest) digest->add(bytes.data() + filled, static_cast<std::size_t>(got));
    filled += static_cast<std::size_t>(got);
    if (filled > kMostBytesReadWhole) return core::CoreError::unsupported(std::string(kTooLargeToRead));
  }
  bytes.resize(filled);
  return bytes;
}

image::MediaMeta read_meta(const WorkItem& item, const std::optional<core::Result<ItemBytes>>& bytes,
                           const core::FileHandle* video) {
  core::StageScope stage(core::PerfStageKind::Meta);
  if (item.meta.is_video) {
    const std::uint64_t size = index::file_size_or_zero(item.path);
    auto working = core::working_start(core::WorkingKind::Analysis, item.path, size);
    const auto cloud_read = core::begin_cloud_read_with(core::cloud_waits(), item.path, core::is_online_only);
    try {
      return video ? image::read_media_meta(*video, item.path, true) : image::read_media_meta(item.path, true);
    } catch (...) {
      core::log_caught_exception("[analysis] reading the details of " + item.path);
      return {};
    }
  }
  if (!bytes || !bytes->ok()) return {};
  try {
    return image::probe_photo_bytes(item.path, (*bytes)->bytes);
  } catch (...) {
    core::log_caught_exception("[analysis] reading the details of " + item.path);
    return {};
  }
}

// Stores the row of a new or changed item; false when that failed (the item is then skipped).
bool store_row_first(AnalysisPipeline& pipeline, WorkItem& item, const std::optional<core::Result<ItemBytes>>& bytes,
                     const core::FileHandle* video) {
  image::MediaMeta meta = read_meta(item, bytes, video);
  meta.is_video = item.meta.is_video;
  const std::optional<std::int64_t> exif_at = meta.taken_at;
  const core::DateRules rules = index::load_date_rules(pipeline.library());
  meta.taken_at = core::choose_taken_at(rules, exif_at, item.mtime / 1000);
  auto stored = index::upsert_photo_in_folder(pipeline.library(), item.folder_id, item.path, item.size, item.mtime,
                                              media_facts_of(meta), exif_at);
  pipeline.release_job(item.path, item.folder_id, item.meta.is_video);
  if (!stored.ok()) {
    report_failed_write(pipeline, item, "analysis", stored.error());
    // Without its row the file is not in the library: a full disk puts it back in front, to be
    // stored once the pause is over, instead of leaving it out until some later scan.
    if (core::is_disk_full(stored.error()))
      pipeline.enqueue_analysis_jobs_first({index::AnalysisJob{
          item.path, item.folder_id, static_cast<std::uint64_t>(std::max<std::int64_t>(item.size, 0)), item.mtime,
          false, item.meta.is_video ? core::MediaKind::Video : core::MediaKind::Photo}});
    return false;
  }
  item.id = *stored;
  item.meta = std::move(meta);
  return true;
}

std::string content_sha256(const ItemBytes& contents) {
  return contents.sha256 ? *contents.sha256 : core::sha256_hex_of_bytes(as_text(contents.bytes));
}

// Keys the photo and the unhashed photos that may be its copies; true when it is now a duplicate.
bool run_duplicate_keys(AnalysisPipeline& pipeline, const WorkItem& item, const ItemBytes& contents) {
  core::StageScope stage(core::PerfStageKind::Hash);
  const DuplicateKeyLinks& keys = pipeline.config().links.duplicate_keys;
  if (!keys.set_photo_keys) return false;
  const std::string hash = content_sha256(contents);
  core::log_if_failed(keys.set_photo_keys(item.id, index::quick_key_of_bytes(as_text(contents.bytes)), hash),
                      "[dupes] storing the duplicate keys of " + item.path);
  if (keys.same_size_candidates) {
    auto candidates = keys.same_size_candidates(item.id, item.size, item.mtime);
    core::log_if_failed(candidates, "[dupes] looking for unhashed copies of " + item.path);
    if (candidates.ok())
      for (const auto& [id, path] : *candidates) {
        // A library of files of one size (a camera's raw files) gives many: a stop must not wait
        // for every one of them to be read. Those left keep their missing hash for a later turn.
        if (pipeline.stopping()) break;
        // A copy that cannot be read now keeps its missing hash and is keyed on its own turn.
        auto other =
            read_item_bytes(path, true, [&library = pipeline.library(), copy_id = id](const std::string& named) {
              return index::open_photo_file(library, copy_id, named);
            });
        if (!other.ok()) continue;
        core::log_if_failed(
            keys.set_photo_keys(id, index::quick_key_of_bytes(as_text(other->bytes)), content_sha256(*other)),
            "[dupes] storing the duplicate keys of " + path);
      }
  }
  if (keys.mark_hash_group)
    core::log_if_failed(keys.mark_hash_group(hash), "[dupes] settling the copies of " + item.path);
  if (!keys.photo_dup_flag) return false;
  // A flag that cannot be read counts as no duplicate: the photo is analysed like any other.
  auto dup = keys.photo_dup_flag(item.id);
  core::log_if_failed(dup, "[dupes] reading the duplicate flag of " + item.path);
  return dup.ok() && *dup;
}

std::variant<NotRun, ClipEmbedding, std::string> embed_picture(SearchModel& model, const image::DecodedPicture& rgb) {
  core::StageScope stage(core::PerfStageKind::Embed);
  try {
    const auto [width, height] = embedding_input_size(rgb.width, rgb.height);
    core::Result<ClipEmbedding> embedded = core::CoreError::image("");
    if (width == rgb.width && height == rgb.height) {
      embedded = model.embed_image(view_of(rgb));
    } else {
      const image::DecodedPicture reduced = image::resize_area_average(rgb, width, height);
      embedded = model.embed_image(view_of(reduced));
    }
    if (!embedded.ok()) return core::error_display(embedded.error());
    return std::move(embedded).value();
  } catch (...) {
    core::log_caught_exception("[analysis] the search model on a photo");
    return std::string("the search model crashed");
  }
}

void check_artwork(AnalysisPipeline& pipeline, const WorkItem& item, const ItemModels& models,
                   const RasterView& picture, ItemOutcome& outcome) {
  core::StageScope stage(core::PerfStageKind::Art);
  auto verdict = [&](float x, float y, float w, float h) -> std::optional<bool> {
    try {
      auto art = is_artwork(*models.art_model, *models.art_vectors, picture, x, y, w, h);
      if (!art.ok()) return std::nullopt;
      return *art;
    } catch (...) {
      core::log_caught_exception("[analysis] the artwork check of a face");
      return std::nullopt;
    }
  };
  if (auto* faces = std::get_if<std::vector<FoundFace>>(&outcome.faces)) {
    for (const auto& face : *faces) {
      const auto art = verdict(face.x, face.y, face.w, face.h);
      outcome.new_face_art.push_back(art ? (*art ? 1 : 0) : 2);
    }
    return;
  }
  if (!item.art_asked) return;
  auto stored = index::faces_without_art_check(pipeline.library(), item.id);
  core::log_if_failed(stored, "[analysis] reading the faces of " + item.path + " still to check for artwork");
  if (!stored.ok()) return;
  for (const auto& face : *stored)
    if (const auto art = verdict(face.x, face.y, face.w, face.h)) outcome.old_face_art.emplace_back(face.id, *art);
}

ItemOutcome analyse_photo(AnalysisPipeline& pipeline, const WorkItem& item,
                          std::optional<core::Result<ItemBytes>> bytes, const ItemModels& models) {
  ItemOutcome outcome;
  const bool has_art = models.art_model && models.art_vectors;
  if (!item.meta_asked && !models.search_model && !models.face_models && !item.dup_key_asked &&
      !(has_art && item.art_asked)) {
    outcome.kind = OutcomeKind::Skipped;
    return outcome;
  }
  // A file that cannot be read now (locked, on a network folder gone offline) may be readable
  // later: nothing is marked, so it is offered again. One that can never be read is stored as
  // unreadable, its duplicate key marked as well.
  if (!bytes || !bytes->ok()) {
    outcome.kind =
        bytes && never_readable(item.path, bytes->error()) ? OutcomeKind::NeverReadable : OutcomeKind::ReadFailed;
    return outcome;
  }
  const bool cloud = core::is_cloud_ref(item.path);
  if (cloud) {
    if (item.dup_key_asked && pipeline.config().links.duplicate_keys.set_photo_keys)
      core::log_if_failed(
          pipeline.config().links.duplicate_keys.set_photo_keys(item.id, std::string(index::kCloudKey), std::nullopt),
          "[dupes] storing the duplicate keys of " + item.path);
  } else if (item.dup_key_asked && run_duplicate_keys(pipeline, item, **bytes)) {
    outcome.kind = OutcomeKind::Duplicate;
    return outcome;
  }

  // With no model to feed, the grid thumbnail is all the picture is for: a JPEG is then decoded at
  // the thumbnail's scale, as the thumbnail service decodes it.
  const bool feeds_models = models.search_model || models.face_models || has_art;
  const std::uint32_t side = feeds_models ? kAnalysisSide : image::thumb_side(image::ThumbKind::Grid);
  // A worker decodes each photo into the memory of its last: made afresh, the pixels of every photo
  // (a megabyte or more, which the allocator maps on its own and unmaps when freed) were mapped,
  // faulted in and zeroed again, most of the page faults of an analysed photo. The workers end with
  // their batch, and the memory with them.
  thread_local std::vector<std::uint8_t> spare_samples;
  std::optional<image::DecodedPicture> decoded;
  const SamplesBack decoded_back{spare_samples, decoded};
  {
    core::StageScope stage(core::PerfStageKind::Decode);
    try {
      auto picture =
          image::decode_for_analysis(cloud ? std::filesystem::path("preview.jpg") : std::filesystem::path(item.path),
                                     (*bytes)->bytes, side, &spare_samples);
      if (picture.ok()) decoded = std::move(picture).value();
    } catch (...) {
      core::log_caught_exception("[analysis] decoding " + item.path);
    }
  }
  bytes.reset();
  if (!decoded) {
    outcome.kind = OutcomeKind::Unreadable;
    return outcome;
  }
  {
    core::StageScope stage(core::PerfStageKind::Thumb);
    try {
      core::log_if_failed(image::store_thumbnail_from_image(pipeline.config().thumbs_dir, image::ThumbKind::Grid,
                                                            item.id, item.mtime, item.size, *decoded),
                          "[analysis] storing the grid thumbnail of " + item.path);
    } catch (...) {
      core::log_caught_exception("[analysis] storing the grid thumbnail of " + item.path);
    }
  }
  pipeline.announce_latest({item.id, item.folder_id, item.path, item.mtime, item.size, false});

  outcome.kind = OutcomeKind::Analysed;
  if (!models.search_model && !models.face_models && !has_art) return outcome;
  *decoded = image::to_rgb8(std::move(*decoded));
  const image::DecodedPicture& rgb = *decoded;
  const RasterView picture = view_of(rgb);
  if (models.search_model) outcome.embedding = embed_picture(*models.search_model, rgb);
  if (models.face_models) {
    core::StageScope stage(core::PerfStageKind::Faces);
    try {
      auto faces = detect_and_embed_faces(*models.face_models, picture);
      if (auto* found = std::get_if<std::vector<FoundFace>>(&faces)) outcome.faces = std::move(*found);
      else outcome.faces = std::get<std::string>(faces);
    } catch (...) {
      core::log_caught_exception("[people] the face model on " + item.path);
      outcome.faces = std::string("the face model crashed");
    }
  }
  if (has_art) check_artwork(pipeline, item, models, picture, outcome);
  return outcome;
}

// The video's frames, read by the video step, give an outcome of the same shape as a photo's.
// Its error texts are the step's own sentences ("the search model crashed"), kept as they are.
ItemOutcome analyse_video_item(AnalysisPipeline& pipeline, const WorkItem& item, const ItemModels& models,
                               const core::FileHandle* file) {
  VideoAnalysisContext context;
  context.thumbs_dir = pipeline.config().thumbs_dir;
  context.announce = [&pipeline, folder_id = item.folder_id](const VideoItem& video, bool now) {
    const AnnouncedItem announced{video.id, folder_id, video.path, video.mtime, video.size, true};
    if (now) pipeline.announce_latest_now(announced);
    else pipeline.announce_latest(announced);
  };
  const ArtworkCheck art{models.art_model, models.art_vectors};
  const bool has_art = models.art_model && models.art_vectors;
  VideoOutcome video = analyze_video(context, VideoItem{item.id, item.path, item.size, item.mtime, file},
                                     models.search_model, models.face_models, has_art ? &art : nullptr);

  ItemOutcome outcome;
  switch (video.kind) {
    case VideoOutcomeKind::Skipped: outcome.kind = OutcomeKind::Skipped; return outcome;
    case VideoOutcomeKind::Unreadable: outcome.kind = OutcomeKind::Unreadable; return outcome;
    case VideoOutcomeKind::Analysed: outcome.kind = OutcomeKind::Analysed; break;
  }
  if (video.embedding) {
    if (video.embedding->ok()) outcome.embedding = std::move(*video.embedding).value();
    else outcome.embedding = video.embedding->error().detail();
  }
  if (video.faces) {
    if (video.faces->ok()) {
      std::vector<FoundFace> faces;
      for (VideoFace& face : **video.faces)
        faces.push_back(FoundFace{static_cast<std::int64_t>(face.frame_ms), std::move(face.embedding), face.box.x,
                                  face.box.y, face.box.w, face.box.h, face.box.score});
      outcome.faces = std::move(faces);
    } else {
      outcome.faces = video.faces->error().detail();
    }
  }
  outcome.frame_vectors = std::move(video.frame_vectors);
  outcome.new_face_art = std::move(video.new_face_art);
  return outcome;
}

}  // namespace

ItemFileOpener folder_file_opener(const index::LibraryDb& library, std::int64_t folder_id) {
  return [&library, folder_id](const std::string& path) { return index::open_folder_file(library, folder_id, path); };
}

core::Result<ItemBytes> read_item_bytes(const std::string& path, bool with_sha256, const ItemFileOpener& open) {
  std::string local = path;
  if (core::is_cloud_ref(path)) {
    auto fetched = core::fetch_cloud_item(path, false);
    if (!fetched.ok()) return std::move(fetched).error();
    if (!core::is_valid_utf8(*fetched)) return core::CoreError::io("the cloud preview has no usable path");
    local = std::move(fetched).value();
  }
  const std::uint64_t size = index::file_size_or_zero(local);
  auto working = core::working_start(core::WorkingKind::Analysis, local, size);
  auto cloud_read = core::begin_cloud_read_with(core::cloud_waits(), local, core::is_online_only);
  std::optional<core::Sha256> digest;
  if (with_sha256) digest.emplace();
  // Only a regular file: a FIFO named like a photo would hold the worker in open() for ever. A
  // cloud item's local copy is the cloud client's file, outside any library folder.
  auto file = open && local == path ? open(local) : core::open_library_file(local);
  auto bytes = file.ok() ? read_whole_file(*file, digest ? &*digest : nullptr)
                         : core::Result<FileBytes>(std::move(file).error());
  core::finish_cloud_read(cloud_read);
  core::cloud_wait_add_total(core::cloud_waits(), bytes.ok() ? bytes->size() : 0);
  core::working_guard_end(working);
  if (!bytes.ok()) return std::move(bytes).error();
  ItemBytes contents{std::move(bytes).value(), std::nullopt};
  if (digest) contents.sha256 = digest->hex();
  return contents;
}

std::pair<std::uint32_t, std::uint32_t> embedding_input_size(std::uint32_t width, std::uint32_t height) {
  const std::uint32_t shorter = std::min(width, height);
  if (shorter <= kEmbedSide) return {width, height};
  const float scale = static_cast<float>(kEmbedSide) / static_cast<float>(shorter);
  const auto side = [scale](std::uint32_t value) {
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(static_cast<float>(value) * scale)));
  };
  return {side(width), side(height)};
}

std::variant<std::vector<FoundFace>, std::string> detect_and_embed_faces(FaceAnalyzer& models,
                                                                         const RasterView& picture) {
  auto detections = models.detect(picture);
  if (!detections.ok()) return core::error_display(detections.error());
  std::vector<FoundFace> faces;
  for (const auto& detection : *detections) {
    auto embedding = models.embed(picture, detection);
    if (!embedding.ok()) return core::error_display(embedding.error());
    faces.push_back(FoundFace{std::nullopt, std::move(embedding).value(), detection.x, detection.y, detection.w,
                              detection.h, detection.score});
  }
  return faces;
}

std::pair<std::int64_t, ItemOutcome> analyse_item(AnalysisPipeline& pipeline, WorkItem item,
                                                  std::optional<core::Result<ItemBytes>> bytes,
                                                  const ItemModels& models) {
  std::optional<core::FileHandle> video_file;  // the video as opened for its check, for its readers
  if (item.meta_asked) {
    // A file deleted since it was queued gets no row: a retry would otherwise bring back the row of
    // a file that a scan has marked missing meanwhile. What was read needs no look.
    std::optional<core::CoreError> unread;
    if (item.meta.is_video || !bytes) {
      auto opened = open_work_item_file(pipeline, item);
      if (!opened.ok()) unread = opened.error();
      else if (item.meta.is_video) video_file = std::move(opened).value();
    } else if (!bytes->ok()) {
      unread = bytes->error();
    }
    if (unread && file_is_gone(item.path, *unread)) {
      log_skipped(pipeline, item, *unread);
      pipeline.release_job(item.path, item.folder_id, item.meta.is_video);
      return {0, ItemOutcome{}};
    }
    if (!store_row_first(pipeline, item, bytes, video_file ? &*video_file : nullptr)) return {0, ItemOutcome{}};
  }
  if (item.meta.is_video) {
    // Its decoders read it through the file opened here: a video that is no file of the library now
    // is not read, as a photo whose read failed is not, and is offered again.
    if (!item.meta_asked) {
      auto opened = open_work_item_file(pipeline, item);
      if (!opened.ok() && file_is_gone(item.path, opened.error())) {
        log_skipped(pipeline, item, opened.error());
        ItemOutcome skipped;
        skipped.kind = OutcomeKind::ReadFailed;
        return {item.id, skipped};
      }
      if (opened.ok()) video_file = std::move(opened).value();
    }
    return {item.id, analyse_video_item(pipeline, item, models, video_file ? &*video_file : nullptr)};
  }
  return {item.id, analyse_photo(pipeline, item, std::move(bytes), models)};
}

}  // namespace moxel::analysis
