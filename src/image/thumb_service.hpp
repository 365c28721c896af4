// The thumbnail service: worker threads that make thumbnails and answer each request by callback.
// Requests for one key join one job, the newest request is made first, and a failure is remembered
// (and answered at once) for 300 seconds, one for want of room only while the full-disk pause lasts.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/core_error.hpp"
#include "core/files.hpp"
#include "image/thumbs.hpp"

namespace moxel::image {

// The key of one thumbnail; the same four values name its file.
struct ThumbRequest {
  std::int64_t id = 0;
  std::int64_t mtime = 0;
  ThumbKind kind = ThumbKind::Grid;
  std::int64_t size = 0;
  friend bool operator==(const ThumbRequest&, const ThumbRequest&) = default;
};

struct ThumbRequestHash {
  std::size_t operator()(const ThumbRequest& key) const;
};

// Called exactly once with the thumbnail's path or the error, never with the service's lock held.
using ThumbReply = std::function<void(core::Result<std::filesystem::path>)>;

// The photo's file where the request brought it opened (a caller that opened it to check it), to be
// read through alone; none where the maker opens the photo itself.
using CheckedPhotoFile = std::shared_ptr<const core::FileHandle>;

using ThumbMaker = std::function<core::Result<std::filesystem::path>(
    const std::filesystem::path& thumbs_folder, ThumbKind kind, std::int64_t id, std::int64_t mtime, std::int64_t size,
    const std::filesystem::path& photo_path, const CheckedPhotoFile& opened)>;

using MonotonicNow = std::function<std::chrono::steady_clock::time_point()>;

struct FailedThumb {
  std::chrono::steady_clock::time_point at;
  core::CoreError error;
};
using FailedThumbs = std::unordered_map<ThumbRequest, FailedThumb, ThumbRequestHash>;

// The maker is the caller's (the program's opens each photo inside its library folder); the clock and
// the log default to the steady clock and the standard error log.
struct ThumbServiceParts {
  ThumbMaker maker;
  MonotonicNow now;
  std::function<void(std::string_view)> log;
  std::chrono::seconds retry_delay{300};
};

// A shared handle: copies refer to one service, and dropping the last copy (or `stop`) stops the
// workers after their current job and joins them (keys still queued are then neither made nor
// answered: their replies are dropped).
class ThumbService {
 public:
  struct State;
  struct Workers;
  ThumbService(std::shared_ptr<State> state, std::shared_ptr<Workers> workers)
      : state_(std::move(state)), workers_(std::move(workers)) {}
  State& state() const { return *state_; }
  // For the end of the program while other copies are still held; later requests are dropped
  // unanswered as well. A second call does nothing.
  void stop() const;

 private:
  std::shared_ptr<State> state_;
  std::shared_ptr<Workers> workers_;
};

// Starts max(workers, 1) worker threads, owned by the service; `parts.maker` is required.
ThumbService start_thumb_service(const std::filesystem::path& thumbs_folder, unsigned workers, ThumbServiceParts parts);

// Thumbnail workers: one fewer than the processors, from 2 to 6; 4 processors when unknown (0).
std::size_t thumb_worker_count(std::size_t processors);

void request_thumbnail(const ThumbService& service, const ThumbRequest& key, const std::filesystem::path& photo_path,
                       ThumbReply reply);
// The same with the photo's file as the caller opened it, which the maker reads through alone when
// this request starts the job (a request that joins one already waiting drops it).
void request_thumbnail(const ThumbService& service, const ThumbRequest& key, const std::filesystem::path& photo_path,
                       CheckedPhotoFile opened, ThumbReply reply);
// Jobs without waiters, made after everything queued before them, in the list's order.
void prefetch_thumbnails(const ThumbService& service,
                         const std::vector<std::pair<ThumbRequest, std::filesystem::path>>& jobs);

// The remembered error of a key that failed less than `delay` ago; an older entry is dropped.
std::optional<core::CoreError> thumb_recently_failed(FailedThumbs& failures, const ThumbRequest& key,
                                                     std::chrono::seconds delay,
                                                     std::chrono::steady_clock::time_point now);

}  // namespace moxel::image
