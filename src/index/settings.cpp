#include "index/settings.hpp"

#include "core/log.hpp"

namespace moxel::index {

core::Result<std::optional<std::string>> get_setting(Connection& connection, std::string_view key) {
  return query_value<std::string>(connection, "SELECT value FROM settings WHERE key = ?1", {key});
}

core::Status set_setting(Connection& connection, std::string_view key, std::string_view value) {
  return run_sql(connection, "INSERT OR REPLACE INTO settings(key, value) VALUES (?1, ?2)", {key, value});
}

core::Status remove_setting(Connection& connection, std::string_view key) {
  return run_sql(connection, "DELETE FROM settings WHERE key = ?1", {key});
}

std::string setting_or(const LibraryDb& db, std::string_view key, std::string fallback) {
  auto stored = get_setting(db, key);
  core::log_if_failed(stored, "[settings] reading the setting " + std::string(key));
  if (stored.ok() && *stored && !(*stored)->empty()) return **stored;
  return fallback;
}

}  // namespace moxel::index
