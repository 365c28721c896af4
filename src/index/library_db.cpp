#include "index/library_db.hpp"

#include <sqlite3.h>

#include "core/test_points.hpp"
#include "index/library_file.hpp"
#include "index/listing_cache.hpp"
#include "index/settings.hpp"
#include "index/trips/kept_trip_rows.hpp"
#include "index/schema.hpp"
#include "index/visible_days.hpp"

namespace moxel::index {

namespace {

// The page cache of the main connection; SQLite's default of 2 MiB holds a small part of the list
// indexes of a large library.
constexpr int kMainCacheKib = 64 * 1024;

// How far a statement runs before it first asks whether the program is stopping, in steps of
// SQLite's virtual machine: a look-up or a write of one item takes far fewer and is never cut
// short; a count over a large library takes millions and ends within a millisecond of the ask.
constexpr int kLongStatementSteps = 10'000;

void end_long_statements_on_stop(Connection& connection, const std::shared_ptr<std::atomic<bool>>& stopping) {
  connection.set_long_statement_check(kLongStatementSteps, [stopping] {
    core::hold_long_statement(*stopping);
    return stopping->load(std::memory_order_relaxed);
  });
}

}  // namespace

LibraryDb::LibraryDb(Connection main, std::shared_ptr<UndoHistory> undo_history)
    : main_(std::make_shared<GuardedConnection>(std::move(main))),
      show_hidden_(std::make_shared<std::atomic<bool>>(false)),
      undo_history_(std::move(undo_history)),
      listing_cache_(make_listing_cache()),
      visible_days_(std::make_shared<VisibleDayCounts>()),
      kept_trip_rows_(std::make_shared<KeptTripRows>()),
      stopping_(std::make_shared<std::atomic<bool>>(false)) {
  ConnectionGuard guard(*this);
  end_long_statements_on_stop(guard.connection(), stopping_);
}

void LibraryDb::attach_reader(Connection reader) {
  end_long_statements_on_stop(reader, stopping_);
  reader_ = std::make_shared<GuardedConnection>(std::move(reader));
}

void LibraryDb::end_long_statements() const { stopping_->store(true); }

void LibraryDb::release_cache_memory() const {
  sqlite3_db_release_memory(ConnectionGuard(*this)->raw());
  if (has_reader()) sqlite3_db_release_memory(ConnectionGuard(*this, ConnectionGuard::Reader{})->raw());
}

core::Result<LibraryDb> open_library_db(std::string_view path) {
  MOXEL_RETURN_IF_ERROR(check_library_file(std::filesystem::path(path)));
  MOXEL_ASSIGN_OR_RETURN(auto main, Connection::open(path, kMainOpenFlags));
  // Every listing reads the list indexes of the main connection; a cache that holds them spares
  // a large library reading them from the file again for each count, page and day heading.
  MOXEL_RETURN_IF_ERROR(main.execute_batch("PRAGMA cache_size = -" + std::to_string(kMainCacheKib)));
  MOXEL_ASSIGN_OR_RETURN(auto db, migrate_library_db(std::move(main)));

  // The reader is a convenience: without it single-photo look-ups use the main connection.
  auto reader = Connection::open(path, kReaderOpenFlags);
  if (reader.ok() && reader->set_busy_timeout(kBusyTimeoutMs).ok() && reader->set_extended_result_codes(true).ok())
    db.attach_reader(std::move(reader).value());
  return db;
}

core::Result<std::optional<std::string>> get_setting(const LibraryDb& db, const core::SettingKey& key) {
  ConnectionGuard guard(db);
  return get_setting(guard.connection(), key);
}

core::Status set_setting(const LibraryDb& db, const core::SettingKey& key, std::string_view value) {
  ConnectionGuard guard(db);
  return set_setting(guard.connection(), key, value);
}

}  // namespace moxel::index
