// What was kept from which source: one batch row per keep and one log row per file it brought
// in, so that a later import of the same card, folder or zip recognises the files kept before.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/core_error.hpp"
#include "index/library_db.hpp"

namespace moxel::index {

// The start time is the database's own clock.
core::Result<std::int64_t> start_import_batch(const LibraryDb& db, std::string_view source_key, std::string_view label,
                                              std::int64_t dest_folder);
// The log row and the batch's counters, in one transaction.
core::Status log_imported_file(const LibraryDb& db, std::int64_t batch, std::string_view source_key,
                               std::string_view relative_path, std::int64_t size, std::int64_t mtime,
                               const std::optional<std::string>& hash, std::string_view dest_path);

}  // namespace moxel::index
