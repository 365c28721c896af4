// The settings table beside `get_setting` and `set_setting` of the library: the same reads and
// writes on a connection the caller has locked already (work inside a transaction), and the read
// that falls back to a default. Nothing else touches the table's rows.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/core_error.hpp"
#include "index/library_db.hpp"
#include "index/sqlite.hpp"

namespace moxel::index {

core::Result<std::optional<std::string>> get_setting(Connection& connection, std::string_view key);
core::Status set_setting(Connection& connection, std::string_view key, std::string_view value);
core::Status remove_setting(Connection& connection, std::string_view key);

// A setting's text where it is set and not empty; otherwise `fallback` (a failed read is logged).
std::string setting_or(const LibraryDb& db, std::string_view key, std::string fallback);

}  // namespace moxel::index
