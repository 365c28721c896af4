// How far the library has got with a set of folders: items found, identified, analysed for
// search and tags, scanned for faces, faces found and surplus duplicate copies. The two pending
// counts belong to the analysis pipeline and are left 0 here for the caller to fill.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/core_error.hpp"
#include "core/json_record.hpp"
#include "index/library_db.hpp"

namespace moxel::index {

struct LoadProgress {
  std::uint64_t photos = 0;      // present stills, duplicates included
  std::uint64_t shown = 0;       // present items that are no duplicate, stills and videos
  std::uint64_t hashed = 0;      // of `photos`, those whose content is known
  std::uint64_t tagged = 0;      // of `shown`, those with an embedding of the given version
  std::uint64_t scanned = 0;     // of `shown`, those with a face scan of the given version
  std::uint64_t faces = 0;       // faces on `shown` items
  std::uint64_t duplicates = 0;  // sets of identical present files holding an item of these folders
  std::uint64_t pending = 0;
  std::uint64_t pending_videos = 0;
  friend bool operator==(const LoadProgress&, const LoadProgress&) = default;

  static constexpr std::string_view json_name = "LoadProgress";
  static constexpr auto json_fields() {
    using R = LoadProgress;
    return std::tuple{core::json_field("photos", &R::photos),
                      core::json_field("shown", &R::shown),
                      core::json_field("hashed", &R::hashed),
                      core::json_field("tagged", &R::tagged),
                      core::json_field("scanned", &R::scanned),
                      core::json_field("faces", &R::faces),
                      core::json_field("duplicates", &R::duplicates),
                      core::json_field("pending", &R::pending),
                      core::json_field("pending_videos", &R::pending_videos)};
  }
};

// Items are the present rows of the folders, leaving out the clips of live photos. No folders
// gives all counts 0 without a query.
core::Result<LoadProgress> folder_analysis_progress(const LibraryDb& db, std::span<const std::int64_t> folder_ids,
                                                    std::string_view embedding_version,
                                                    std::string_view face_scan_version);

}  // namespace moxel::index
