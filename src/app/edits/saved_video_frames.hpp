// Saving the paused frame of a video as a new photo beside it: the front end's JPEG arrives as the
// raw body of the call, the video and the frame's time in the headers "x-video-id" and "x-frame-ms".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <tuple>

#include "app/edits/edit_records.hpp"
#include "app/pictures/saved_pictures.hpp"
#include "app/runtime/declared_command.hpp"
#include "core/core_error.hpp"

namespace moxel::app {

struct FrameUpload {
  std::optional<std::int64_t> video_id;
  std::optional<std::uint64_t> frame_ms;
  static constexpr std::size_t kBodyLimit = std::size_t{40} << 20;  // a saved frame is at most 40 MiB
  static constexpr auto header_fields() {
    return std::tuple{header_field("x-video-id", &FrameUpload::video_id),
                      header_field("x-frame-ms", &FrameUpload::frame_ms)};
  }
};

// The frame takes no named arguments: a call without a raw body sent no picture.
using FramePayload = OrRawBody<NoArguments, FrameUpload>;

// The new library item, or an Invalid error whose text is the sentence to answer.
core::Result<SavedFrame> save_video_frame(const PictureSaving& saving, const FramePayload& payload);

}  // namespace moxel::app
