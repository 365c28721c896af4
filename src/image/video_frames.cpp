#include "image/video_frames.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

#include "core/files.hpp"
#include "image/photo_decode.hpp"
#include "image/resample.hpp"

namespace moxel::image {
namespace {

// Packets read after a seek while looking for the frame at the position; past it the last frame
// decoded is taken, so a damaged file cannot make one look-up read the whole video.
constexpr int kMaxPacketsPerFrame = 2000;

// Bytes past the last padded row that the converter may touch; the rows themselves are padded by
// `scaled_row_pixels`.
constexpr std::size_t kScaledTailSlack = 256;

std::string av_error_text(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return core::library_message(text);
}

core::CoreError video_error(int code) { return core::CoreError::image(av_error_text(code)); }

std::uint32_t scaled_row_pixels(std::uint32_t width) {
  // 64 pixels: a multiple of every block the converter's vector code writes, and a multiple of 64
  // bytes at 3 bytes a pixel, so every row starts on the alignment its vector loads want.
  constexpr std::uint32_t kBlock = 64;
  return (width + kBlock - 1) / kBlock * kBlock;
}

// One open video: the container, the decoder of its first video stream and the scratch buffers.
class FrameReader {
 public:
  ~FrameReader() {
    sws_freeContext(scaler_);
    av_frame_free(&last_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&codec_);
    avformat_close_input(&format_);
  }

  static core::Result<std::unique_ptr<FrameReader>> open(const core::FileHandle& checked);

  std::uint64_t duration_ms() const { return duration_ms_; }

  // The frame at the position, upright; nothing when the video has none there.
  core::Result<std::optional<DecodedPicture>> read_frame_at(std::uint64_t at_ms);

 private:
  FrameReader() = default;
  core::Result<DecodedPicture> to_rgb(const AVFrame& frame);

  AVFormatContext* format_ = nullptr;
  AVCodecContext* codec_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVFrame* last_ = nullptr;
  SwsContext* scaler_ = nullptr;
  int stream_ = -1;
  std::uint64_t duration_ms_ = 0;
  std::uint32_t rotation_ = 0;  // clockwise degrees that make the picture upright
};

std::uint32_t clockwise_rotation(const AVStream& stream) {
  const std::uint8_t* matrix = av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
  if (!matrix) return 0;
  // The matrix gives the counter-clockwise angle of the stored picture.
  const double angle = -av_display_rotation_get(reinterpret_cast<const std::int32_t*>(matrix));
  if (!std::isfinite(angle)) return 0;
  const long degrees = std::lround(angle) % 360;
  return static_cast<std::uint32_t>(degrees < 0 ? degrees + 360 : degrees);
}

core::Result<std::unique_ptr<FrameReader>> FrameReader::open(const core::FileHandle& checked) {
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
  // The library opens by name and would wait for ever on a FIFO: only a regular file is handed on,
  // through its descriptor, so a file swapped in after the check is not what the library reads.
  std::unique_ptr<FrameReader> reader(new FrameReader);
  if (int code = avformat_open_input(&reader->format_, core::descriptor_path(checked).c_str(), nullptr, nullptr);
      code < 0)
    return video_error(code);
  if (int code = avformat_find_stream_info(reader->format_, nullptr); code < 0) return video_error(code);
  const AVCodec* decoder = nullptr;
  reader->stream_ = av_find_best_stream(reader->format_, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
  if (reader->stream_ < 0) return video_error(reader->stream_);
  const AVStream& stream = *reader->format_->streams[reader->stream_];
  reader->codec_ = avcodec_alloc_context3(decoder);
  if (!reader->codec_) return video_error(AVERROR(ENOMEM));
  if (int code = avcodec_parameters_to_context(reader->codec_, stream.codecpar); code < 0) return video_error(code);
  // Analysis workers already run side by side; one decoding thread each is enough.
  reader->codec_->thread_count = 1;
  if (int code = avcodec_open2(reader->codec_, decoder, nullptr); code < 0) return video_error(code);
  reader->packet_ = av_packet_alloc();
  reader->frame_ = av_frame_alloc();
  reader->last_ = av_frame_alloc();
  if (!reader->packet_ || !reader->frame_ || !reader->last_) return video_error(AVERROR(ENOMEM));
  if (reader->format_->duration > 0) {
    reader->duration_ms_ = static_cast<std::uint64_t>(reader->format_->duration) / (AV_TIME_BASE / 1000);
  } else if (stream.duration > 0) {
    reader->duration_ms_ = static_cast<std::uint64_t>(av_rescale_q(stream.duration, stream.time_base, {1, 1000}));
  }
  reader->rotation_ = clockwise_rotation(stream);
  return reader;
}

core::Result<std::optional<DecodedPicture>> FrameReader::read_frame_at(std::uint64_t at_ms) {
  const AVStream& stream = *format_->streams[stream_];
  std::int64_t target = av_rescale_q(static_cast<std::int64_t>(at_ms), {1, 1000}, stream.time_base);
  if (stream.start_time != AV_NOPTS_VALUE) target += stream.start_time;
  if (int code = av_seek_frame(format_, stream_, target, AVSEEK_FLAG_BACKWARD); code < 0) return video_error(code);
  avcodec_flush_buffers(codec_);
  av_frame_unref(last_);
  bool have_frame = false, found = false, draining = false;
  // Decoding runs on from the key frame before the position to the first frame at or after it.
  for (int packets = 0; !found && packets < kMaxPacketsPerFrame; ++packets) {
    if (!draining) {
      const int code = av_read_frame(format_, packet_);
      if (code == AVERROR_EOF) {
        draining = true;
        avcodec_send_packet(codec_, nullptr);
      } else if (code < 0) {
        return video_error(code);
      } else {
        const bool ours = packet_->stream_index == stream_;
        // A damaged packet is passed over; the decoder picks up again at the next one.
        if (ours) avcodec_send_packet(codec_, packet_);
        av_packet_unref(packet_);
        if (!ours) continue;
      }
    }
    int code;
    while ((code = avcodec_receive_frame(codec_, frame_)) == 0) {
      const std::int64_t pts = frame_->best_effort_timestamp;
      av_frame_unref(last_);
      av_frame_move_ref(last_, frame_);
      have_frame = true;
      if (pts == AV_NOPTS_VALUE || pts >= target) {
        found = true;
        break;
      }
    }
    if (draining && code != 0) break;
  }
  if (!have_frame) return std::optional<DecodedPicture>{};
  auto picture = to_rgb(*last_);
  if (!picture.ok()) return std::move(picture).error();
  return std::optional<DecodedPicture>{rotate_frame(std::move(*picture), rotation_)};
}

core::Result<DecodedPicture> FrameReader::to_rgb(const AVFrame& frame) {
  if (frame.width <= 0 || frame.height <= 0) return core::CoreError::image("The video frame has no pixels.");
  const auto width = static_cast<std::uint32_t>(frame.width), height = static_cast<std::uint32_t>(frame.height);
  scaler_ = sws_getCachedContext(scaler_, frame.width, frame.height, static_cast<AVPixelFormat>(frame.format),
                                 frame.width, frame.height, AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!scaler_) return core::CoreError::image("The video frame's pixel format cannot be converted.");
  // The converter's vector code writes whole blocks of pixels, past the end of a row whose width is
  // not a multiple of its block (16 pixels on most processors today); a packed buffer would have the
  // last row's block overwrite the allocator's bookkeeping. It writes into padded, aligned rows and
  // the picture takes the pixels row by row.
  const std::size_t row_bytes = std::size_t{width} * 3;
  const std::size_t padded_row = std::size_t{scaled_row_pixels(width)} * 3;
  if (padded_row > static_cast<std::size_t>(std::numeric_limits<int>::max())) return video_error(AVERROR(ENOMEM));
  std::unique_ptr<std::uint8_t, decltype(&av_free)> scratch(
      static_cast<std::uint8_t*>(av_malloc(padded_row * height + kScaledTailSlack)), &av_free);
  if (!scratch) return video_error(AVERROR(ENOMEM));
  std::uint8_t* planes[4] = {scratch.get(), nullptr, nullptr, nullptr};
  int strides[4] = {static_cast<int>(padded_row), 0, 0, 0};
  if (sws_scale(scaler_, frame.data, frame.linesize, 0, frame.height, planes, strides) != frame.height)
    return core::CoreError::image("The video frame's pixel format cannot be converted.");
  DecodedPicture picture{width, height, PixelLayout::Rgb8, std::vector<std::uint8_t>(row_bytes * height)};
  for (std::size_t y = 0; y < height; ++y)
    std::memcpy(picture.samples.data() + y * row_bytes, scratch.get() + y * padded_row, row_bytes);
  return picture;
}

DecodedPicture shrink(DecodedPicture picture, std::uint32_t max_side) {
  const auto [w, h] = shrunk_frame_size(picture.width, picture.height, max_side);
  if (w == picture.width && h == picture.height) return picture;
  return resize_filtered(picture, w, h, ResizeFilter::Triangle);
}

}  // namespace

std::vector<std::uint64_t> frame_positions(std::uint64_t duration_ms, unsigned count) {
  if (count == 0 || duration_ms == 0) return {};
  if (duration_ms < 2000 || count == 1) return {duration_ms / 2};
  const std::uint64_t start = duration_ms <= 4000 ? 0 : 1000;
  const std::uint64_t span = duration_ms <= 4000 ? duration_ms : duration_ms - 2000;
  std::vector<std::uint64_t> positions;
  for (std::uint64_t i = 0; i < count; ++i)
    positions.push_back(start + span * (2 * i + 1) / (2 * std::uint64_t{count}));
  return positions;
}

DecodedPicture rotate_frame(DecodedPicture picture, std::uint32_t rotation) {
  // The EXIF orientations that turn a picture clockwise by 90, 180 and 270 degrees.
  switch (rotation % 360) {
    case 90: return apply_orientation(std::move(picture), 6);
    case 180: return apply_orientation(std::move(picture), 3);
    case 270: return apply_orientation(std::move(picture), 8);
    default: return picture;
  }
}

std::pair<std::uint32_t, std::uint32_t> shrunk_frame_size(std::uint32_t width, std::uint32_t height,
                                                          std::uint32_t max_side) {
  const std::uint32_t longer = std::max(width, height);
  if (max_side == 0 || longer <= max_side) return {width, height};
  auto side = [&](std::uint32_t n) {
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::uint64_t{max_side} * n / longer));
  };
  return {side(width), side(height)};
}

core::Result<std::vector<VideoFrame>> sample_video_frames(const std::filesystem::path& path, unsigned count,
                                                          std::uint32_t max_side) {
  MOXEL_ASSIGN_OR_RETURN(core::FileHandle file, core::open_library_file(path));
  return sample_video_frames(file, count, max_side);
}

core::Result<std::vector<VideoFrame>> sample_video_frames(const core::FileHandle& file, unsigned count,
                                                          std::uint32_t max_side) {
  auto reader = FrameReader::open(file);
  if (!reader.ok()) return std::move(reader).error();
  std::vector<VideoFrame> frames;
  for (std::uint64_t at : frame_positions((*reader)->duration_ms(), count)) {
    auto picture = (*reader)->read_frame_at(at);
    if (picture.ok() && *picture) frames.push_back({shrink(std::move(**picture), max_side), at});
  }
  return frames;
}

core::Result<VideoFrame> grab_video_frame(const std::filesystem::path& path, std::uint64_t at_ms,
                                          std::uint32_t max_side, PastTheEnd past_the_end) {
  MOXEL_ASSIGN_OR_RETURN(core::FileHandle file, core::open_library_file(path));
  return grab_video_frame(file, at_ms, max_side, past_the_end);
}

core::Result<VideoFrame> grab_video_frame(const core::FileHandle& file, std::uint64_t at_ms, std::uint32_t max_side,
                                          PastTheEnd past_the_end) {
  auto reader = FrameReader::open(file);
  if (!reader.ok()) return std::move(reader).error();
  // The decoder hands the last frame for any later position; the end itself has none to show.
  const std::uint64_t length = (*reader)->duration_ms();
  if (past_the_end == PastTheEnd::NoFrame && length > 0 && at_ms >= length)
    return core::CoreError::image("The video has no frame there.");
  auto picture = (*reader)->read_frame_at(at_ms);
  if (!picture.ok()) return std::move(picture).error();
  if (!*picture) return core::CoreError::image("The video has no frame there.");
  return VideoFrame{shrink(std::move(**picture), max_side), at_ms};
}

}  // namespace moxel::image
