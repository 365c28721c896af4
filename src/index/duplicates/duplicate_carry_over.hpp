// Moves picks and user tags from marked duplicate copies to the copy of their content that is kept.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/core_error.hpp"
#include "index/library_db.hpp"

namespace moxel::index {

// Returns the number of marked copies whose picks and tags were moved. With `hash`, only the copies
// of that content are looked at, through its index: what settling one new photo's copies needs.
core::Result<std::int64_t> carry_over_to_keepers(const LibraryDb& db, std::optional<std::string_view> hash = {});
// The same on a connection whose guard the caller holds, inside the caller's transaction.
core::Result<std::int64_t> carry_over_to_keepers(Connection& conn, std::optional<std::string_view> hash = {});

}  // namespace moxel::index
