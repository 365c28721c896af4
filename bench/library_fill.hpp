// The libraries the whole-command benchmarks work on. `fill_library`: one library folder whose
// photos are hard links to a few distinct files, so that a library of thousands of photos costs next
// to no disk. `fill_analysed_library`: a large library whose every item is as a finished first scan
// leaves it, written through the program's own stores, for the benchmarks that start the program
// on it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <random>
#include <span>
#include <string>
#include <system_error>
#include <utility>

#include "analysis/tags.hpp"
#include "index/analysis_results.hpp"
#include "index/duplicates/duplicate_keys.hpp"
#include "index/duplicates/duplicate_sets.hpp"
#include "index/library_db.hpp"
#include "index/scan/scan_records.hpp"
#include "index/sqlite.hpp"

namespace moxel::bench {

// Adds `folder` as the library folder with id 1 and photos 1 … `count` in it, photo i named "p" and i
// with the extension of `source_of(i)`, a hard link to that file, with mtime 1000. `after_photo(i,
// size)` runs after photo i's row is written (to link its thumbnail, say). One transaction; false
// when a link or a row could not be made.
inline bool fill_library(const index::LibraryDb& library, const std::filesystem::path& folder, int count,
                         const std::function<std::filesystem::path(int)>& source_of,
                         const std::function<void(int, std::int64_t)>& after_photo = {}) {
  index::ConnectionGuard guard(library);
  auto transaction = index::Transaction::begin(guard.connection());
  if (!transaction.ok()) return false;
  if (!guard->execute("INSERT INTO folders(id, path, kind) VALUES (1, ?1, 'library')", {folder.string()}).ok())
    return false;
  for (int i = 1; i <= count; ++i) {
    const std::filesystem::path source = source_of(i);
    const std::filesystem::path photo = folder / ("p" + std::to_string(i) + source.extension().string());
    std::error_code error;
    std::filesystem::create_hard_link(source, photo, error);
    if (error) return false;
    const auto size = static_cast<std::int64_t>(std::filesystem::file_size(photo, error));
    if (error) return false;
    if (!guard
             ->execute("INSERT INTO photos(id, folder_id, path, size, mtime, kind) VALUES (?1, 1, ?2, ?3, 1000, 0)",
                       {i, photo.string(), size})
             .ok())
      return false;
    if (after_photo) after_photo(i, size);
  }
  return transaction->commit().ok();
}

// The span of the filled items' dates: twenty years from 2010 on.
inline constexpr std::int64_t kFilledFirstDay = 1262304000;
inline constexpr std::int64_t kFilledSpan = 20LL * 365 * 86400;

// A library of `rows` items in ten folders under /photos (a drive that is not there, so no rescan
// ever touches them) written to `file` through the scan's row store, in transactions of many rows:
// photos with one video in twenty, their dates, cameras and places; every item keyed, one in a
// hundred a copy of the item before it with the pair marked; two automatic tags each. Nothing is
// left for the analysis to do with the models off. False (and a line on standard error) when a
// store fails.
inline bool fill_analysed_library(const std::string& file, std::int64_t rows) {
  const auto fail = [](const char* what, const core::CoreError& error) {
    std::fprintf(stderr, "filling the library: %s: %s\n", what, error.detail().c_str());
    return false;
  };
  auto opened = index::open_library_db(file);
  if (!opened.ok()) return fail("create the library", opened.error());
  const index::LibraryDb db = std::move(opened).value();
  const auto sql = [&db](const std::string& text) {
    index::ConnectionGuard guard(db);
    return guard->execute_batch(text);
  };
  // How fast the file reaches the disk is not what is measured.
  if (auto done = sql("PRAGMA synchronous = OFF; PRAGMA cache_size = -1048576"); !done.ok())
    return fail("set up", done.error());
  constexpr int kFolders = 10;
  for (int f = 1; f <= kFolders; ++f)
    if (auto done = sql("INSERT INTO folders(id, path, kind) VALUES (" + std::to_string(f) + ", '/photos/folder" +
                        std::to_string(f) + "', 'library')");
        !done.ok())
      return fail("add a folder", done.error());
  static const char* const kCameras[] = {
      "Canon EOS 5D Mark IV", "NIKON D750", "iPhone 12", "SM-G991B", "Pixel 7", "ILCE-7M3", "X-T4", "E-M10", "DMC-GX80",
      "GoPro HERO9"};
  const auto labels = analysis::taxonomy_labels();
  std::mt19937_64 random(42);
  constexpr std::int64_t kBatch = 50'000;
  for (std::int64_t first = 1; first <= rows; first += kBatch) {
    if (auto begun = sql("BEGIN"); !begun.ok()) return fail("begin", begun.error());
    for (std::int64_t id = first; id < std::min(rows + 1, first + kBatch); ++id) {
      index::MediaFacts facts;
      facts.kind = random() % 20 == 0 ? 1 : 0;
      facts.width = 4032;
      facts.height = 3024;
      if (random() % 50 != 0) facts.taken_at = kFilledFirstDay + static_cast<std::int64_t>(random() % kFilledSpan);
      facts.camera = kCameras[random() % std::size(kCameras)];
      if (random() % 3 != 0) {
        facts.gps_lat = static_cast<double>(random() % 18000) / 100.0 - 90.0;
        facts.gps_lon = static_cast<double>(random() % 36000) / 100.0 - 180.0;
      }
      if (facts.kind == 1) facts.duration_ms = 15000;
      const int folder = 1 + static_cast<int>(id % kFolders);
      const std::string path = "/photos/folder" + std::to_string(folder) + "/IMG_" + std::to_string(id) + ".jpg";
      const std::int64_t mtime = (facts.taken_at ? *facts.taken_at : 946684800) * 1000 + 500;
      auto stored = index::upsert_photo(db, folder, path, 2'000'000 + static_cast<std::int64_t>(random() % 6'000'000),
                                        mtime, facts, facts.taken_at);
      if (!stored.ok()) return fail("store a photo", stored.error());
      // One item in a hundred is a copy of the one before it.
      const std::int64_t original = id % 200 == 0 ? id - 1 : id;
      if (auto keyed =
              index::set_photo_keys(db, *stored, "quick" + std::to_string(original), "hash" + std::to_string(original));
          !keyed.ok())
        return fail("store keys", keyed.error());
    }
    if (auto committed = sql("COMMIT"); !committed.ok()) return fail("commit", committed.error());
  }
  // The tags' store is a transaction of its own, one item at a time.
  for (std::int64_t id = 1; id <= rows; ++id) {
    const std::pair<std::string, float> tags[] = {{labels[random() % labels.size()], 0.3f},
                                                  {labels[random() % labels.size()], 0.25f}};
    const std::span<const std::pair<std::string, float>> distinct(tags, tags[0].first == tags[1].first ? 1 : 2);
    if (auto tagged = index::replace_photo_tags(db, id, "clip", "tags", distinct); !tagged.ok())
      return fail("store tags", tagged.error());
  }
  // The duplicate finder of a finished first scan has marked every content the keys named, each
  // copy's pair among them: none is left on its list for the program to mark again at its start.
  // Each content is marked in a transaction of its own, as the program marks it.
  for (;;) {
    auto marked = index::mark_changed_hash_groups(db, kBatch);
    if (!marked.ok()) return fail("mark copies", marked.error());
    if (*marked < kBatch) break;
  }
  if (auto done = sql("PRAGMA wal_checkpoint(TRUNCATE)"); !done.ok()) return fail("write back", done.error());
  return true;
}

}  // namespace moxel::bench
