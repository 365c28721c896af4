// Keeps the user-tag browse filter (`utag_hits` and its "utag" row) in step with picks and user
// tags after they change.
#pragma once

#include "core/core_error.hpp"
#include "index/sqlite.hpp"

namespace moxel::index {

// Inside the caller's open transaction, on the locked main connection.
core::Status refresh_utag_hits(Connection& conn);
// In a transaction of its own; must not be called inside an open one.
core::Status refresh_utag_hits_in_txn(Connection& conn);

}  // namespace moxel::index
