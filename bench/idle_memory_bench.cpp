// What an idle run gives back. Large work on four threads (as a mosaic's or a collage's workers
// decode and resize) leaves freed blocks with the allocator, and reading the library fills the
// main connection's page cache; the idle release should bring the resident size back near where
// it was before the work. Printed: the resident size before the work, after it, after handing the
// allocator's free pages back alone, and after the whole idle release, with the share of what the
// work left that the release gave back (goal >= 0.80).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/setup.hpp"
#include "core/idle_memory.hpp"
#include "index/library_db.hpp"

namespace {

using namespace moxel;
namespace fs = std::filesystem;

double megabytes(std::uint64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

// Pictures decoded and resized at once, between small blocks that stay (names, records), then
// dropped: the freed space lies between blocks in use, so only page-wise trimming hands it back.
void large_work(std::vector<void*>& kept) {
  std::vector<void*> pictures;
  for (int round = 0; round < 24; ++round) {
    const std::size_t size = (256u << 10) + (static_cast<std::size_t>(round) % 24) * (256u << 10);
    void* picture = std::malloc(size);
    if (picture == nullptr) continue;
    std::memset(picture, round, size);
    pictures.push_back(picture);
    kept.push_back(std::malloc(200));
  }
  for (void* picture : pictures) std::free(picture);
}

}  // namespace

int main() {
  const fs::path folder = fs::temp_directory_path() / ("moxel-idle-memory-bench-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  auto opened = index::open_library_db((folder / "moxel.db").string());
  if (!opened.ok()) {
    std::fprintf(stderr, "no library: %s\n", opened.error().detail().c_str());
    return 1;
  }
  auto library = std::make_shared<index::LibraryDb>(std::move(*opened));
  app::add_idle_caches(library);

  // A large freed block first lifts the allocator's threshold for mapping blocks of their own, as
  // a full-size decode does, so the work's blocks come from the heaps.
  std::free(std::malloc(30u << 20));
  const std::uint64_t before = core::resident_bytes();
  {
    auto guard = library->lock();
    auto& db = guard.connection();
    const bool filled =
        db.execute("CREATE TABLE bench_pages(id INTEGER PRIMARY KEY, data BLOB)").ok() &&
        db.execute(
              "INSERT INTO bench_pages(data) SELECT randomblob(3800) FROM (WITH RECURSIVE n(i) AS (SELECT 1 "
              "UNION ALL SELECT i + 1 FROM n WHERE i < 12000) SELECT i FROM n)")
            .ok() &&
        db.execute("SELECT sum(length(data)) FROM bench_pages").ok();
    if (!filled) {
      std::fprintf(stderr, "the library could not be filled\n");
      return 1;
    }
  }
  std::vector<std::vector<void*>> kept(4);
  std::vector<std::thread> workers;
  workers.reserve(kept.size());
  for (auto& blocks : kept) workers.emplace_back([&blocks] { large_work(blocks); });
  for (auto& worker : workers) worker.join();
  const std::uint64_t after_work = core::resident_bytes();

  core::give_back_freed_memory();
  const std::uint64_t after_trim = core::resident_bytes();

  const auto now = std::chrono::steady_clock::now();
  core::idle_memory().note_large_work(now);
  app::release_idle_memory(now + std::chrono::minutes(1), std::chrono::seconds(30));
  const std::uint64_t after_release = core::resident_bytes();

  const double left = megabytes(after_work) - megabytes(before);
  const double share = left > 0 ? (megabytes(after_work) - megabytes(after_release)) / left : 1.0;
  const double trimmed = left > 0 ? (megabytes(after_work) - megabytes(after_trim)) / left : 1.0;
  std::printf(
      "resident before the work %7.1f MB, after it %7.1f MB, after trimming alone %7.1f MB, after the idle "
      "release %7.1f MB\n",
      megabytes(before), megabytes(after_work), megabytes(after_trim), megabytes(after_release));
  std::printf("trimming alone gave back %.0f%%\n", trimmed * 100);
  std::printf("idle release gave back %.0f%% of %.1f MB the work left   ratio %.2f (goal >= 0.80)\n", share * 100, left,
              share);
  for (auto& blocks : kept)
    for (void* block : blocks) std::free(block);
  library.reset();
  fs::remove_all(folder);
  return 0;
}
