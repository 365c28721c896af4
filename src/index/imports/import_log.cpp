/*
 * Records an import as one batch row and then one row for each kept file. `start_import_batch` has
 * to come first, because the id it returns ties the later `log_imported_file` calls to their
 * batch, whose item and byte totals grow with each logged file.
 */
#include "index/imports/import_log.hpp"

namespace moxel::index {

core::Result<std::int64_t> start_import_batch(const LibraryDb& db, std::string_view source_key, std::string_view label,
                                              std::int64_t dest_folder) {
  ConnectionGuard guard(db);
  Connection& conn = guard.connection();
  MOXEL_RETURN_IF_ERROR(run_sql(conn,
                                "INSERT INTO import_batch(started, source_key, label, dest_folder) VALUES "
                                "(CAST(strftime('%s', 'now') AS INTEGER), ?1, ?2, ?3)",
                                {std::string(source_key), std::string(label), dest_folder}));
  // Read while the guard still holds the connection: the id is that of the connection's latest
  // insert, and another insert would replace it.
  return conn.last_insert_rowid();
}

core::Status log_imported_file(const LibraryDb& db, std::int64_t batch, std::string_view source_key,
                               std::string_view relative_path, std::int64_t size, std::int64_t mtime,
                               const std::optional<std::string>& hash, std::string_view dest_path) {
  ConnectionGuard guard(db);
  Connection& conn = guard.connection();
  MOXEL_ASSIGN_OR_RETURN(auto transaction, Transaction::begin(conn));
  // An absent hash is stored as NULL, not as an empty text.
  MOXEL_RETURN_IF_ERROR(run_sql(conn,
                                "INSERT INTO import_log(batch, source_key, path, size, mtime, hash, dest_path) VALUES "
                                "(?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                                {batch, std::string(source_key), std::string(relative_path), size, mtime,
                                 hash ? SqlValue(*hash) : SqlValue(nullptr), std::string(dest_path)}));
  // Two files of 300 and 500 bytes raise `items` by 2 and `bytes` by 800.
  MOXEL_RETURN_IF_ERROR(
      run_sql(conn, "UPDATE import_batch SET items = items + 1, bytes = bytes + ?2 WHERE id = ?1", {batch, size}));
  return transaction.commit();
}

}  // namespace moxel::index
