/*
 * Serves map tiles from a directory tree and has worker threads fetch and store the ones it lacks.
 * A request is checked for range and queued; a worker takes the oldest, runs fetch_tile and calls
 * the reply on its own thread. The queue and the closed flag share one mutex, and a condition
 * variable wakes the workers. Stopping refuses new requests but lets the workers answer those
 * already queued before they end.
 */
#include "geo/tile_service.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string_view>

#include "core/file_writes.hpp"
#include "core/files.hpp"
#include "core/http_client.hpp"

namespace moxel::geo {

namespace {

std::atomic<std::uint64_t> temp_counter{0};

// Written under a name of this writer's own and renamed over `{y}.png`, so a reader never sees a
// part of a tile; an empty or damaged tile of before is replaced on purpose. Failures are ignored.
void store_tile(const std::filesystem::path& file, const std::string& bytes) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return;
  std::filesystem::path temp = file;
  // The process id and the counter keep writers in other processes and threads apart: 5.png may be
  // written as "5.4711-3.tmp". The name stays in the tile's directory, so the rename does not
  // cross file systems.
  temp.replace_extension("." + std::to_string(::getpid()) + "-" + std::to_string(++temp_counter) + ".tmp");
  core::FreshFile fresh = core::open_fresh_file(
      temp.parent_path(), [&temp](int) { return temp.filename().string(); }, 1);
  if (!fresh.ok()) return;
  // Write and close are both carried out before either result is tested, so the file is closed
  // after a failed write too. If one of them fails, the temporary file is removed and the old tile
  // stays.
  const bool written = core::write_all(fresh.file.fd(), bytes) == 0;
  const bool closed = core::close_file(fresh.file) == 0;
  if (!written || !closed || ::rename(temp.c_str(), file.c_str()) != 0) ::unlink(temp.c_str());
}

// A PNG from its signature to its closing IEND chunk. A captive portal's HTML page, an error page
// sent with 200, or a reply cut off on the way is none, and must neither be shown as a tile nor
// kept in the cache, from where it would be served for good.
bool is_whole_png(std::string_view bytes) {
  static constexpr std::string_view kSignature{"\x89PNG\r\n\x1a\n", 8};
  // The length is given because the text begins with zero bytes; measured as a C string it would
  // be empty.
  static constexpr std::string_view kEnd{"\0\0\0\0IEND\xAE\x42\x60\x82", 12};
  // The minimum of 20 bytes keeps the start and the end from overlapping. What lies between them
  // is not examined.
  return bytes.size() >= kSignature.size() + kEnd.size() && bytes.starts_with(kSignature) && bytes.ends_with(kEnd);
}

}  // namespace

std::filesystem::path tile_file(const std::filesystem::path& tiles_dir, std::uint8_t z, std::uint32_t x,
                                std::uint32_t y) {
  return tiles_dir / std::to_string(z) / std::to_string(x) / (std::to_string(y) + ".png");
}

std::optional<std::string> stored_tile(const std::filesystem::path& tiles_dir, std::uint8_t z, std::uint32_t x,
                                       std::uint32_t y) {
  auto stored = core::read_file_bytes(tile_file(tiles_dir, z, x, y));
  // An unreadable or damaged file counts as missing, so the tile is fetched again and replaced.
  if (!stored.ok() || !is_whole_png(*stored)) return std::nullopt;
  return std::move(stored).value();
}

bool tile_in_range(unsigned z, std::uint64_t x, std::uint64_t y) {
  if (z > 19) return false;
  // Zoom 3 has 8 tiles a side, so x and y run from 0 to 7. The zoom is checked first because a
  // shift by 64 or more would be undefined.
  const std::uint64_t side = std::uint64_t{1} << z;
  return x < side && y < side;
}

GeoResult<std::string> fetch_tile(const std::filesystem::path& tiles_dir, GeoFetcher& fetcher,
                                  const std::string& tile_server, std::uint8_t z, std::uint32_t x, std::uint32_t y,
                                  bool stale) {
  if (auto stored = stored_tile(tiles_dir, z, x, y)) return std::move(*stored);
  // Comes after the disk is read: a stale request still gets a stored tile and is only kept off
  // the network.
  if (stale) return GeoError::network("tile request went stale");
  auto body = fetcher.fetch(core::service_url(
      tile_server, "/" + std::to_string(z) + "/" + std::to_string(x) + "/" + std::to_string(y) + ".png"));
  if (!body.ok()) return body;
  if (body->empty()) return GeoError::network("empty tile");
  if (!is_whole_png(*body)) return GeoError::network("the tile server sent no whole PNG");
  // Storing is best effort; the body is returned even if nothing could be written.
  store_tile(tile_file(tiles_dir, z, x, y), *body);
  return body;
}

TileService::TileService(std::filesystem::path tiles_dir, std::shared_ptr<GeoFetcher> fetcher, std::string tile_server,
                         std::chrono::milliseconds stale_limit)
    : tiles_dir_(std::move(tiles_dir)),
      fetcher_(std::move(fetcher)),
      tile_server_(std::move(tile_server)),
      stale_limit_(stale_limit) {}

// The workers use this object through a captured pointer, so they must end before its members go.
TileService::~TileService() { stop(); }

core::Status TileService::start(unsigned worker_count) {
  // At least one worker is started, since with none the queued requests would never be answered.
  for (unsigned i = 0; i < std::max(worker_count, 1u); ++i) {
    MOXEL_ASSIGN_OR_RETURN(auto worker, core::WorkerThread::start([this](core::WorkerSignal&) { worker_loop(); }));
    workers_.push_back(std::move(worker));
  }
  return {};
}

void TileService::stop() {
  {
    core::MutexLock lock(queue_mutex_);
    // Set under the mutex, so a worker that has just found its condition false cannot miss the
    // wake-up.
    closed_ = true;
  }
  queue_changed_.notify_all();
  // A repeated call, such as the destructor's after an explicit stop, finds the list empty.
  for (auto& worker : workers_) worker.stop();
  workers_.clear();
}

void TileService::request(std::uint8_t z, std::uint32_t x, std::uint32_t y, TileReplyFn reply) {
  {
    core::MutexLock lock(queue_mutex_);
    if (!closed_) {
      queue_.push_back(TileRequest{z, x, y, std::chrono::steady_clock::now(), std::move(reply)});
      queue_changed_.notify_one();
      return;
    }
  }
  // Called after the lock is released, so a reply that makes another request does not block on the
  // queue mutex.
  reply(GeoError::io("tile service stopped"));
}

void TileService::worker_loop() {
  for (;;) {
    TileRequest next;
    {
      core::MutexLock lock(queue_mutex_);
      queue_changed_.wait(lock, [this]() MOXEL_REQUIRES(queue_mutex_) { return closed_ || !queue_.empty(); });
      // The wait ends with an empty queue only when the service is closed; requests left at
      // closing are still taken.
      if (queue_.empty()) return;  // closed and worked off
      next = std::move(queue_.front());
      queue_.pop_front();
    }
    // Measures only the time spent queued, not the fetch that follows.
    const bool stale = std::chrono::steady_clock::now() - next.queued_at > stale_limit_;
    next.reply(fetch_tile(tiles_dir_, *fetcher_, tile_server_, next.z, next.x, next.y, stale));
  }
}

core::Result<std::shared_ptr<TileService>> start_tile_service(std::filesystem::path tiles_dir,
                                                              std::shared_ptr<GeoFetcher> fetcher,
                                                              std::string tile_server, unsigned worker_count) {
  auto service = std::make_shared<TileService>(std::move(tiles_dir), std::move(fetcher), std::move(tile_server),
                                               std::chrono::duration_cast<std::chrono::milliseconds>(kTileStaleLimit));
  // If a thread cannot be started, the service is dropped here and its destructor ends those
  // already running.
  MOXEL_RETURN_IF_ERROR(service->start(worker_count));
  return service;
}

void request_tile(TileService& service, std::uint8_t z, std::uint32_t x, std::uint32_t y, TileReplyFn reply) {
  // Answered at once on the caller's thread, before anything is queued: at zoom 1 the side is 2,
  // so x = 2 is a bad tile.
  if (!tile_in_range(z, x, y)) return reply(GeoError::bad_tile(z, x, y));
  service.request(z, x, y, std::move(reply));
}

}  // namespace moxel::geo
