// Saving the paused frame of a video as a new photo beside it: the front end's JPEG arrives as the
// raw body of the call, the video and the frame's time in the headers "x-video-id" and "x-frame-ms".
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "app/edits/edit_records.hpp"
#include "app/edits/saved_pictures.hpp"
#include "app/runtime/command_call.hpp"
#include "core/core_error.hpp"

namespace moxel::app {

// Visible ASCII, an optional "+", decimal digits, within 64 bits.
std::optional<std::uint64_t> read_header_number(std::string_view text);

// The new library item, or an Invalid error whose text is the sentence to answer.
core::Result<SavedFrame> save_video_frame(const PictureSaving& saving, const CommandCall& call);

}  // namespace moxel::app
