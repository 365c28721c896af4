// Decoded frames read out of video files with FFmpeg, as upright 8-bit RGB pictures.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/core_error.hpp"
#include "core/files.hpp"
#include "image/decoded_picture.hpp"

namespace moxel::image {

struct VideoFrame {
  DecodedPicture picture;   // Rgb8, turned upright, shrunk as asked
  std::uint64_t at_ms = 0;  // the position asked for, not the time stamp of the frame found
};

// `count` positions in milliseconds: the middles of equal slices of the video, leaving out its first
// and last second when it is longer than 4 s; one position, the middle, under 2 s.
std::vector<std::uint64_t> frame_positions(std::uint64_t duration_ms, unsigned count);

// Turns a picture clockwise by 90, 180 or 270 degrees (taken modulo 360); other angles leave it.
DecodedPicture rotate_frame(DecodedPicture picture, std::uint32_t rotation);

// The size a frame is shrunk to: its longer side brought to `max_side` (0: no limit), the other side
// in proportion, rounded down and at least 1.
std::pair<std::uint32_t, std::uint32_t> shrunk_frame_size(std::uint32_t width, std::uint32_t height,
                                                          std::uint32_t max_side);

// Frames at `frame_positions` of the video's length, in position order. Only opening the video can
// fail; a position that yields no frame is left out, so the list may be short or empty.
core::Result<std::vector<VideoFrame>> sample_video_frames(const std::filesystem::path& path, unsigned count,
                                                          std::uint32_t max_side);
// The same of a video file the caller has opened and checked, read through `file` alone.
core::Result<std::vector<VideoFrame>> sample_video_frames(const core::FileHandle& file, unsigned count,
                                                          std::uint32_t max_side);
// What a position at or after the video's end gives: no frame, or the last one (for a caller whose
// stored position may lie a little past the end the decoder measures).
enum class PastTheEnd : std::uint8_t { NoFrame, LastFrame };
// The frame on show at `at_ms`: the first at or after it, or the last one before the end.
core::Result<VideoFrame> grab_video_frame(const std::filesystem::path& path, std::uint64_t at_ms,
                                          std::uint32_t max_side, PastTheEnd past_the_end = PastTheEnd::NoFrame);
core::Result<VideoFrame> grab_video_frame(const core::FileHandle& file, std::uint64_t at_ms, std::uint32_t max_side,
                                          PastTheEnd past_the_end = PastTheEnd::NoFrame);

}  // namespace moxel::image
