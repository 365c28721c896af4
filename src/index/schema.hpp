// The format of `moxel.db`: its schema version, the numbered schema steps that bring any older
// file up to date, the per-connection TEMP tables and what runs at every open.
#pragma once

#include <span>
#include <string_view>

#include "core/core_error.hpp"
#include "index/library_db.hpp"

namespace moxel::index {

inline constexpr int kLibrarySchemaVersion = 67;

// Step N (1-based) is element N − 1: one batch that brings a file from version N − 1 to N.
std::span<const std::string_view> library_schema_steps();

// Pragmas, schema steps, the face_meta row, TEMP tables, the undo journal, then the open-time
// upkeep (taken-at dates, duplicate carry-over). Returns the handle without a reader.
core::Result<LibraryDb> migrate_library_db(Connection main);

}  // namespace moxel::index
