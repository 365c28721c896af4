/*
 * Turns one video into sampled frames and runs the models handed in over them, one model after the
 * other. analyze_video announces the item, fetches a cloud file, samples it twice and keeps the
 * second set of frames in memory for both models and for the artwork check. A model's failure goes
 * into its own part of the outcome, so the other model still runs. The face step depends on its
 * order: faces are gathered with the index of their frame, reduced to distinct ones, and judged
 * while those frames are still held.
 */
#include "analysis/video_analysis.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

#include "analysis/video_summaries.hpp"
#include "core/cloud_refs.hpp"
#include "core/cloud_waits.hpp"
#include "core/log.hpp"
#include "core/perf_report.hpp"
#include "core/working_registry.hpp"
#include "image/resample.hpp"
#include "image/thumbs.hpp"

namespace moxel::analysis {

namespace {

constexpr float kEmbedShortSide = 256.0f;

// The search model gets the frame at a shorter side of 256, shrunk by area averaging.
image::DecodedPicture reduced_for_embedding(const image::DecodedPicture& frame) {
  const float shorter = static_cast<float>(std::min(frame.width, frame.height));
  // A frame already this small goes on as it is, so nothing is enlarged.
  if (shorter <= kEmbedShortSide) return frame;
  // Both sides take the same factor: a 1024 × 576 frame becomes 455 × 256, since 1024 × 256 / 576
  // is about 455.1.
  auto side = [&](std::uint32_t n) {
    return std::max<std::uint32_t>(
        1, static_cast<std::uint32_t>(std::round(static_cast<float>(n) * kEmbedShortSide / shorter)));
  };
  return image::resize_area_average(frame, side(frame.width), side(frame.height));
}

// The context's sampler comes first when one is set, and gets the path alone; then the open
// handle, then the path. An exception is logged and turned into an error value, so the caller has
// one kind of failure to handle.
core::Result<std::vector<image::VideoFrame>> sample(const VideoAnalysisContext& context,
                                                    const std::filesystem::path& path, const core::FileHandle* file,
                                                    unsigned count) {
  // Held in a local until the function returns, so it spans the whole read, also one that throws.
  const auto cloud_read = core::begin_cloud_read_with(core::cloud_waits(), path, core::is_online_only);
  try {
    if (context.sample_frames) return context.sample_frames(path, count, kVideoFrameSide);
    return file ? image::sample_video_frames(*file, count, kVideoFrameSide)
                : image::sample_video_frames(path, count, kVideoFrameSide);
  } catch (...) {
    core::log_caught_exception("[analysis] reading the frames of " + path.string());
    return core::CoreError::image("reading the video's frames failed unexpectedly");
  }
}

void store_thumbnail(const VideoAnalysisContext& context, const VideoItem& item, const image::VideoFrame& frame) {
  // Written only when the file is missing; a failure leaves the video without a grid picture.
  core::log_if_failed(image::store_thumbnail_from_image(context.thumbs_dir, image::ThumbKind::Grid, item.id, item.mtime,
                                                        item.size, frame.picture),
                      "[analysis] storing the grid thumbnail of " + item.path);
  // Reached after a failed store too, as the failure above is only logged.
  if (context.announce) context.announce(item, true);
}

// The faces of one frame with their vectors, in the detector's order; the first error answers.
core::Result<std::vector<VideoFace>> faces_on_frame(FaceAnalyzer& models, const image::VideoFrame& frame) {
  const RasterView picture = view_of(frame.picture);
  auto found = models.detect(picture);
  if (!found.ok()) return std::move(found).error();
  std::vector<VideoFace> faces;
  for (const FaceDetection& box : *found) {
    auto vector = models.embed(picture, box);
    // An error here also drops the faces already gathered from this frame.
    if (!vector.ok()) return std::move(vector).error();
    faces.push_back({box, std::move(*vector), frame.at_ms});
  }
  return faces;
}

}  // namespace

// The verdicts line up with `faces` by index, so one is pushed for each face whatever happens to
// its check.
std::vector<std::uint8_t> judge_video_faces(const std::vector<VideoFace>& faces,
                                            const std::vector<std::size_t>& frame_of,
                                            const std::vector<image::VideoFrame>& frames, const ArtworkCheck* art) {
  std::vector<std::uint8_t> verdicts;
  if (!art || !art->model || !art->vectors) return verdicts;
  for (std::size_t i = 0; i < faces.size(); ++i) {
    // Stands until the check answers: a missing frame index, one past the frames, an error and an
    // exception all end as 2.
    std::uint8_t verdict = 2;
    if (i < frame_of.size() && frame_of[i] < frames.size()) {
      try {
        const VideoFace& face = faces[i];
        auto artwork = is_artwork(*art->model, *art->vectors, view_of(frames[frame_of[i]].picture), face.box.x,
                                  face.box.y, face.box.w, face.box.h);
        if (artwork.ok()) verdict = *artwork ? 1 : 0;
      } catch (...) {
        core::log_caught_exception("[analysis] the artwork check of a face in a video");
      }
    }
    verdicts.push_back(verdict);
  }
  return verdicts;
}

VideoOutcome analyze_video(const VideoAnalysisContext& context, const VideoItem& item, SearchModel* search,
                           FaceAnalyzer* faces, const ArtworkCheck* art) {
  VideoOutcome outcome;
  // Nothing is read without a model, but the video's row is in: Browse hears of it as of every
  // stored item, since no other news would bring a video stored this way into its grid.
  if (!search && !faces) {
    if (context.announce) context.announce(item, false);
    return outcome;
  }
  // A negative size is reported as 0, because the cast would turn -1 into a huge number.
  core::WorkingGuard working = core::working_start(core::WorkingKind::Analysis, item.path,
                                                   item.size > 0 ? static_cast<std::uint64_t>(item.size) : 0);
  if (context.announce) context.announce(item, false);

  const core::StageTimer reading = core::start_stage_timer(core::PerfStageKind::Frames);
  std::vector<image::VideoFrame> frames;
  bool readable = false;
  {
    // A cloud item is brought down once for both samplings.
    auto local = core::fetch_cloud_item(item.path, true);
    if (local.ok()) {
      // One frame is read ahead so that the grid can have a picture before the longer sampling
      // starts. Its failure is passed over: the second sampling alone decides whether the video is
      // readable.
      auto first = sample(context, *local, item.file, 1);
      if (first.ok() && !first->empty()) store_thumbnail(context, item, first->front());
      auto sampled = sample(context, *local, item.file, kVideoFrameCount);
      if (sampled.ok() && !sampled->empty()) {
        frames = std::move(sampled).value();
        readable = true;
      }
    }
  }
  core::finish_stage_timer(reading);
  if (!readable) {
    outcome.kind = VideoOutcomeKind::Unreadable;
    return outcome;
  }
  outcome.kind = VideoOutcomeKind::Analysed;
  // Index 5 of ten frames, or 0 of a single one. A picture stored from the first sampling stays in
  // place; this call fills the gap when there was none, and announces the item again.
  store_thumbnail(context, item, frames[frames.size() / 2]);

  // Ten frames make 20 steps with both models and 10 with one.
  const std::uint64_t total = frames.size() * ((search ? 1 : 0) + (faces ? 1 : 0));
  std::uint64_t done = 0;
  core::working_guard_update(working, done, total);

  if (search) {
    std::optional<core::CoreError> failure;
    for (const image::VideoFrame& frame : frames) {
      const core::StageTimer timer = core::start_stage_timer(core::PerfStageKind::Embed);
      // Starts as an error, so an exception in the block below leaves a failure behind and not an
      // unset result.
      core::Result<ClipEmbedding> vector = core::CoreError::image("the search model crashed");
      try {
        const image::DecodedPicture reduced = reduced_for_embedding(frame.picture);
        vector = search->embed_image(view_of(reduced));
      } catch (...) {
        core::log_caught_exception("[analysis] the search model on a frame of " + item.path);
      }
      core::finish_stage_timer(timer);
      // The first failure ends the loop. Vectors of earlier frames stay in the outcome, but no
      // summary is made from them.
      if (!vector.ok()) {
        failure = std::move(vector).error();
        break;
      }
      outcome.frame_vectors.push_back(std::move(*vector));
      core::working_guard_update(working, ++done, total);
    }
    if (failure) {
      outcome.embedding = std::move(*failure);
    } else if (auto summary = video_vector(outcome.frame_vectors)) {
      outcome.embedding = std::move(*summary);
    } else {
      outcome.embedding = core::CoreError::image("the frames gave no picture vector");
    }
  }

  if (faces) {
    std::vector<VideoFace> found;
    std::vector<std::size_t> frame_of;
    std::optional<core::CoreError> failure;
    for (std::size_t i = 0; i < frames.size(); ++i) {
      const core::StageTimer timer = core::start_stage_timer(core::PerfStageKind::Faces);
      core::Result<std::vector<VideoFace>> on_frame = core::CoreError::image("the face model crashed");
      try {
        on_frame = faces_on_frame(*faces, frames[i]);
      } catch (...) {
        core::log_caught_exception("[people] the face model on a frame of " + item.path);
      }
      core::finish_stage_timer(timer);
      if (!on_frame.ok()) {
        failure = std::move(on_frame).error();
        break;
      }
      // `found` and `frame_of` grow together: index k names a face in one and its frame in the
      // other.
      for (VideoFace& face : *on_frame) {
        found.push_back(std::move(face));
        frame_of.push_back(i);
      }
      core::working_guard_update(working, ++done, total);
    }
    if (failure) {
      outcome.faces = std::move(*failure);
    } else {
      // Candidates hold spans over the vectors inside `found`, which must stay unchanged until the
      // choice is made.
      std::vector<VideoFaceCandidate> candidates;
      candidates.reserve(found.size());
      for (const VideoFace& face : found)
        candidates.push_back({face.embedding, face.box.w, face.box.h, face.box.score});
      std::vector<VideoFace> kept;
      std::vector<std::size_t> kept_frames;
      // The range is computed once, before the first pass, so moving faces out of `found` no
      // longer disturbs the choice.
      for (std::size_t k : distinct_video_faces(candidates)) {
        kept.push_back(std::move(found[k]));
        kept_frames.push_back(frame_of[k]);
      }
      // Has to come before `kept` is moved into the outcome.
      outcome.new_face_art = judge_video_faces(kept, kept_frames, frames, art);
      outcome.faces = std::move(kept);
    }
  }
  core::working_guard_end(working);
  return outcome;
}

}  // namespace moxel::analysis
