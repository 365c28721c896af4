// The library database handle: one read-write connection shared by every thread behind a mutex,
// an optional read-only connection for single-photo look-ups, the show-hidden switch and the
// undo-recording state. Copies of the handle share all of it.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/core_error.hpp"
#include "core/held_mutex.hpp"
#include "core/setting_keys.hpp"
#include "index/sqlite.hpp"
#include "index/undo/undo_journal_hook.hpp"

namespace moxel::index {

class ListingCache;
class VisibleDayCounts;
class KeptTripRows;

// Open flags of the two connections (SQLite's values, spelled out to keep sqlite3.h private).
inline constexpr int kMainOpenFlags = 0x8046;    // READWRITE | CREATE | URI | NOMUTEX
inline constexpr int kReaderOpenFlags = 0x8001;  // READONLY | NOMUTEX
inline constexpr int kBusyTimeoutMs = 5000;

// A connection and the mutex every use of it holds.
struct GuardedConnection {
  explicit GuardedConnection(Connection c) : connection(std::move(c)) {}
  core::HeldMutex mutex;
  Connection connection MOXEL_GUARDED_BY(mutex);
};

class LibraryDb {
 public:
  // A handle around a migrated main connection, with the switch off and no reader.
  LibraryDb(Connection main, std::shared_ptr<UndoHistory> undo_history);

  // The locks a ConnectionGuard takes; the reader's only while `has_reader()`.
  core::HeldMutex& main_mutex() const MOXEL_RETURN_CAPABILITY(main_->mutex) { return main_->mutex; }
  core::HeldMutex& reader_mutex() const MOXEL_RETURN_CAPABILITY(reader_->mutex) { return reader_->mutex; }
  bool has_reader() const { return reader_ != nullptr; }
  void attach_reader(Connection reader);

  bool show_hidden() const { return show_hidden_->load(); }
  void set_show_hidden(bool on) const { show_hidden_->store(on); }

  const std::shared_ptr<UndoHistory>& undo_history() const { return undo_history_; }

  // For the end of the program: from now on every statement of either connection that runs long
  // (a count over the whole library, a whole folder's read) ends with an interrupt error, so that
  // nobody waits behind one, while short ones (an item's look-up or write) still run.
  void end_long_statements() const;

  // Hands back what the connections' page caches hold beyond the pages in use: the main one alone
  // may grow to tens of megabytes while the program reads, and an idle program needs none of it.
  void release_cache_memory() const;

#ifdef MOXEL_TEST_SEAMS
  // Whether the calling thread holds the main connection's guard.
  bool main_held_here() const { return main_->mutex.held_here(); }
  // How many threads wait for the main connection's guard held by another.
  int main_waiting() const { return main_->mutex.waiting(); }
#endif

  // Whole-listing results of the main connection, for the holder of its guard.
  ListingCache& listing_cache() const MOXEL_REQUIRES(main_->mutex) {
    main_->mutex.assert_held();
    return *listing_cache_;
  }
  // The day counts of the whole Browse view, kept up to date, for the holder of the main guard.
  VisibleDayCounts& visible_days() const MOXEL_REQUIRES(main_->mutex) {
    main_->mutex.assert_held();
    return *visible_days_;
  }
  // The rows trips are found from, kept up to date, for the holder of the main guard.
  KeptTripRows& kept_trip_rows() const MOXEL_REQUIRES(main_->mutex) {
    main_->mutex.assert_held();
    return *kept_trip_rows_;
  }

 private:
  friend class ConnectionGuard;
  std::shared_ptr<GuardedConnection> main_;
  std::shared_ptr<std::atomic<bool>> show_hidden_;
  std::shared_ptr<UndoHistory> undo_history_;
  std::shared_ptr<ListingCache> listing_cache_ MOXEL_GUARDED_BY(main_->mutex);
  std::shared_ptr<VisibleDayCounts> visible_days_ MOXEL_GUARDED_BY(main_->mutex);
  std::shared_ptr<KeptTripRows> kept_trip_rows_ MOXEL_GUARDED_BY(main_->mutex);
  std::shared_ptr<GuardedConnection> reader_;
  std::shared_ptr<std::atomic<bool>> stopping_;  // asked by both connections' long statements
};

// The one way to a connection: made in the scope that uses the connection, it takes the
// connection's lock and gives it back when the scope ends. It is made in place and never handed
// on, so clang's thread-safety analysis sees the lock held for the whole scope: two guards of one
// connection in one scope (a deadlock, the mutex is not recursive) and a use of what the main lock
// guards without it fail the build's check, not a run-time assertion.
class MOXEL_SCOPED_CAPABILITY ConnectionGuard {
 public:
  // Holds the main, read-write connection.
  explicit ConnectionGuard(const LibraryDb& db) MOXEL_ACQUIRE(db.main_mutex()) : guarded_(*db.main_) {
    guarded_.mutex.lock();
  }
  // Holds the read-only connection; only while `db.has_reader()`.
  struct Reader {};
  ConnectionGuard(const LibraryDb& db, Reader) MOXEL_ACQUIRE(db.reader_mutex()) : guarded_(*db.reader_) {
    guarded_.mutex.lock();
  }
  ~ConnectionGuard() MOXEL_RELEASE() { guarded_.mutex.unlock(); }
  ConnectionGuard(const ConnectionGuard&) = delete;
  ConnectionGuard& operator=(const ConnectionGuard&) = delete;

  // The analysis cannot tie this guard's own member to the lock its maker named, so the way to the
  // connection states it: held, as this guard exists.
  Connection& connection() {
    guarded_.mutex.assert_held();
    return guarded_.connection;
  }
  Connection* operator->() { return &connection(); }
  Connection& operator*() { return connection(); }

 private:
  GuardedConnection& guarded_;
};

// Opens `moxel.db` at `path` (created when missing), migrates it and opens the reader.
core::Result<LibraryDb> open_library_db(std::string_view path);

// The settings table: small text values under the keys of core/setting_keys.hpp.
core::Result<std::optional<std::string>> get_setting(const LibraryDb& db, const core::SettingKey& key);
core::Status set_setting(const LibraryDb& db, const core::SettingKey& key, std::string_view value);

}  // namespace moxel::index
