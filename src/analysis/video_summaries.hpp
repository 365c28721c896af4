// A video's own analysis results made from those of its frames: one picture vector and the
// distinct faces, so that a person seen on many frames is kept once.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "analysis/face_models.hpp"
#include "analysis/search_model.hpp"

namespace moxel::analysis {

// Two faces whose vectors have a dot product of at least this are the same person.
inline constexpr float kSameVideoFace = 0.45f;

// The frames' summed direction at unit length; vectors of another length than the first are left
// out. Nothing for no frames, empty vectors or a sum of zero.
std::optional<ClipEmbedding> video_vector(const std::vector<ClipEmbedding>& frame_vectors);

// What the choice of distinct faces reads of a face found on a frame.
struct VideoFaceCandidate {
  std::span<const float> embedding;
  float w = 0, h = 0;  // the box, as fractions of the frame
  float score = 0;
};

// The indices of the faces kept, in input order: large, confident faces are looked at first, and
// a face is kept unless it is the same person as one kept before it.
std::vector<std::size_t> distinct_video_faces(std::span<const VideoFaceCandidate> candidates);

}  // namespace moxel::analysis
