// The settings table beside `get_setting` and `set_setting` of the library: the same reads and
// writes on a connection the caller has locked already (work inside a transaction), the reads that
// fall back to the key's default, and the one piece of SQL through which another query looks at a
// setting. Nothing else touches the table's rows; every key is one of core/setting_keys.hpp.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/core_error.hpp"
#include "core/setting_keys.hpp"
#include "index/library_db.hpp"
#include "index/sqlite.hpp"

namespace moxel::index {

core::Result<std::optional<std::string>> get_setting(Connection& connection, const core::SettingKey& key);
core::Status set_setting(Connection& connection, const core::SettingKey& key, std::string_view value);
core::Status remove_setting(Connection& connection, const core::SettingKey& key);

// The stored text, or nothing where none is stored or it cannot be read (a failed read is logged
// under `area`, "[desktop]").
std::optional<std::string> stored_setting(const LibraryDb& db, const core::SettingKey& key, std::string_view area);

// A setting's text where it is set and not empty; otherwise `fallback`, by default the key's own
// (a failed read is logged).
std::string setting_or(const LibraryDb& db, const core::SettingKey& key, std::string fallback);
std::string setting_or(const LibraryDb& db, const core::SettingKey& key);

// The SQL of a scalar subquery giving the setting's stored text (NULL where none is stored), for a
// query that compares a column with a setting or asks whether one is set:
// "f.path = " + setting_subquery(core::kMasterFolder), "EXISTS " + setting_subquery(...).
std::string setting_subquery(const core::SettingKey& key);

}  // namespace moxel::index
