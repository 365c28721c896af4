// The analysis of one video: frames read from it give its grid thumbnail, its picture vector
// (the summary of the frames' vectors), its distinct faces and their artwork verdicts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "analysis/art.hpp"
#include "analysis/face_models.hpp"
#include "analysis/search_model.hpp"
#include "core/core_error.hpp"
#include "core/files.hpp"
#include "image/video_frames.hpp"

namespace moxel::analysis {

// Frames asked for the analysis, and the longer side they are read at.
inline constexpr unsigned kVideoFrameCount = 10;
inline constexpr std::uint32_t kVideoFrameSide = 1024;

struct VideoItem {
  std::int64_t id = 0;
  std::string path;  // as stored; a cloud item is fetched first
  std::int64_t size = 0;
  std::int64_t mtime = 0;
  // The video as its caller opened and checked it, read through it alone; none for a cloud item.
  const core::FileHandle* file = nullptr;
};

// A face kept for the video: its box and vector on the frame at `frame_ms`.
struct VideoFace {
  FaceDetection box;
  FaceEmbedding embedding;
  std::uint64_t frame_ms = 0;
};

// The search model with its prepared prompt vectors.
struct ArtworkCheck {
  SearchModel* model = nullptr;
  const ArtVectors* vectors = nullptr;
};

enum class VideoOutcomeKind { Skipped, Unreadable, Analysed };

struct VideoOutcome {
  VideoOutcomeKind kind = VideoOutcomeKind::Skipped;
  // Absent when the step did not run (no model handed in); else the result or its error text.
  std::optional<core::Result<ClipEmbedding>> embedding;
  std::optional<core::Result<std::vector<VideoFace>>> faces;
  std::vector<ClipEmbedding> frame_vectors;  // in frame order; fewer than the frames after an error
  std::vector<std::uint8_t> new_face_art;    // per face: 0 real, 1 artwork, 2 the check failed
};

using FrameSampler = std::function<core::Result<std::vector<image::VideoFrame>>(
    const std::filesystem::path& path, unsigned count, std::uint32_t max_side)>;

// What the pipeline lends the video step.
struct VideoAnalysisContext {
  std::filesystem::path thumbs_dir;
  // Tells the front end about the item: throttled (`now` false) or at once.
  std::function<void(const VideoItem& item, bool now)> announce;
  // Empty: image::sample_video_frames.
  FrameSampler sample_frames;
};

// Skipped when neither model is handed in. Otherwise: a thumbnail frame and then up to ten
// analysis frames; no frame gives Unreadable. The video's working entry shows (done, total) over
// frames × models while the frames are worked. Never throws.
VideoOutcome analyze_video(const VideoAnalysisContext& context, const VideoItem& item, SearchModel* search,
                           FaceAnalyzer* faces, const ArtworkCheck* art);

// The verdict of each face on the frame it was found on (`frame_of[i]` indexes `frames`): 0 real,
// 1 artwork, 2 when the check fails. Empty without the check.
std::vector<std::uint8_t> judge_video_faces(const std::vector<VideoFace>& faces,
                                            const std::vector<std::size_t>& frame_of,
                                            const std::vector<image::VideoFrame>& frames, const ArtworkCheck* art);

}  // namespace moxel::analysis
