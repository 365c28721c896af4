/*
 * Keeps text values under their keys in the settings table. The calls on a Connection run one
 * statement each and hand a failure back, so they can be part of the caller's transaction. The
 * calls on a LibraryDb suit readers that can go on without the value: stored_setting logs a failed
 * read and gives nothing, and setting_or builds on it.
 */
#include "index/settings.hpp"

#include "core/log.hpp"

namespace moxel::index {

namespace {

// A key is written into the subquery's text, so it may hold only what the registry's keys do.
bool plain_key(std::string_view key) {
  if (key.empty()) return false;
  for (char c : key)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.')) return false;
  return true;
}

}  // namespace

core::Result<std::optional<std::string>> get_setting(Connection& connection, const core::SettingKey& key) {
  return query_value<std::string>(connection, "SELECT value FROM settings WHERE key = ?1", {key.key});
}

core::Status set_setting(Connection& connection, const core::SettingKey& key, std::string_view value) {
  return run_sql(connection, "INSERT OR REPLACE INTO settings(key, value) VALUES (?1, ?2)", {key.key, value});
}

core::Status remove_setting(Connection& connection, const core::SettingKey& key) {
  return run_sql(connection, "DELETE FROM settings WHERE key = ?1", {key.key});
}

std::optional<std::string> stored_setting(const LibraryDb& db, const core::SettingKey& key, std::string_view area) {
  auto stored = get_setting(db, key);
  core::log_if_failed(stored, std::string(area) + " reading the setting " + std::string(key.key));
  if (!stored.ok()) return std::nullopt;
  return std::move(stored).value();
}

std::string setting_or(const LibraryDb& db, const core::SettingKey& key, std::string fallback) {
  auto stored = stored_setting(db, key, "[settings]");
  // A stored empty text counts as not set here, though stored_setting hands it back as it is.
  if (stored && !stored->empty()) return *std::move(stored);
  return fallback;
}

std::string setting_or(const LibraryDb& db, const core::SettingKey& key) {
  return setting_or(db, key, std::string(key.fallback));
}

// The key stands in the text itself, so the subquery adds no ?N to the numbering of the query
// around it.
std::string setting_subquery(const core::SettingKey& key) {
  if (!plain_key(key.key)) return "(SELECT NULL)";
  return "(SELECT value FROM settings WHERE key = '" + std::string(key.key) + "')";
}

}  // namespace moxel::index
