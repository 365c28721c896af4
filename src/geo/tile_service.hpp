// The map tile service: a first-in-first-out queue of tile requests worked by a few threads, each
// answering from the disk cache under `tiles` or fetching the tile once and keeping it for ever.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/held_mutex.hpp"
#include "core/worker_thread.hpp"
#include "geo/geo_fetcher.hpp"

namespace moxel::geo {

// Called exactly once per request, on the requesting thread (immediate refusals) or on a worker.
using TileReplyFn = std::function<void(GeoResult<std::string> png)>;

struct TileRequest {
  std::uint8_t z = 0;
  std::uint32_t x = 0, y = 0;
  std::chrono::steady_clock::time_point queued_at;
  TileReplyFn reply;
};

inline constexpr std::chrono::seconds kTileStaleLimit{3};

class TileService {
 public:
  TileService(std::filesystem::path tiles_dir, std::shared_ptr<GeoFetcher> fetcher, std::string tile_server,
              std::chrono::milliseconds stale_limit);
  ~TileService();
  TileService(const TileService&) = delete;
  TileService& operator=(const TileService&) = delete;

  // Starts the workers (at least one); an `Io` error when the system gives no thread.
  core::Status start(unsigned worker_count);
  // Closes the queue; the workers work off what was queued before and end, and are joined. Later
  // requests answer "tile service stopped".
  void stop();

  void request(std::uint8_t z, std::uint32_t x, std::uint32_t y, TileReplyFn reply);

  const std::filesystem::path& tiles_dir() const { return tiles_dir_; }

 private:
  void worker_loop();

  const std::filesystem::path tiles_dir_;
  const std::shared_ptr<GeoFetcher> fetcher_;
  const std::string tile_server_;
  const std::chrono::milliseconds stale_limit_;
  core::HeldMutex queue_mutex_;
  std::condition_variable_any queue_changed_;
  std::deque<TileRequest> queue_ MOXEL_GUARDED_BY(queue_mutex_);
  bool closed_ MOXEL_GUARDED_BY(queue_mutex_) = false;
  std::vector<core::WorkerThread> workers_;
};

// Set-up's form: the data folder's `tiles` folder, the shared fetcher and two workers.
core::Result<std::shared_ptr<TileService>> start_tile_service(std::filesystem::path tiles_dir,
                                                              std::shared_ptr<GeoFetcher> fetcher,
                                                              std::string tile_server, unsigned worker_count);

// Refuses coordinates out of range at once with `BadTile`; otherwise queues the request.
void request_tile(TileService& service, std::uint8_t z, std::uint32_t x, std::uint32_t y, TileReplyFn reply);
bool tile_in_range(unsigned z, std::uint64_t x, std::uint64_t y);

// The stored tile, or the tile fetched and stored; a stale request is never sent to the network.
GeoResult<std::string> fetch_tile(const std::filesystem::path& tiles_dir, GeoFetcher& fetcher,
                                  const std::string& tile_server, std::uint8_t z, std::uint32_t x, std::uint32_t y,
                                  bool stale);
std::filesystem::path tile_file(const std::filesystem::path& tiles_dir, std::uint8_t z, std::uint32_t x,
                                std::uint32_t y);
// The stored tile's bytes; none when it is missing, unreadable or empty.
std::optional<std::string> stored_tile(const std::filesystem::path& tiles_dir, std::uint8_t z, std::uint32_t x,
                                       std::uint32_t y);

}  // namespace moxel::geo
