// Keeps the user-tag browse filter (`utag_hits` and its "utag" row) in step with picks and user
// tags after they change.
#pragma once

#include <string_view>

#include "core/core_error.hpp"
#include "index/sqlite.hpp"

namespace moxel::index {

// True while a photo in view (present, not a duplicate, not hidden) carries the tag.
core::Result<bool> tag_in_use(Connection& conn, std::string_view tag);

// Inside the caller's open transaction, on the locked main connection.
core::Status refresh_utag_hits(Connection& conn);

}  // namespace moxel::index
