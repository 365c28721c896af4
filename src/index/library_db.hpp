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

// Holds a connection's mutex; the connection is usable through it until the guard is dropped.
// The guard is the one way to a connection: it takes the lock when made and gives it back when it
// goes. It is handed out by value, and the analysis follows a lock only within the scope that takes
// it, so the guard's own ways to the connection state the lock they hold, which the analysis checks
// against the connection's guarded_by.
class ConnectionGuard {
 public:
  explicit ConnectionGuard(GuardedConnection& guarded) : lock_(guarded.mutex), guarded_(&guarded) {}
  Connection& connection() {
    guarded_->mutex.assert_held();
    return guarded_->connection;
  }
  Connection* operator->() { return &connection(); }
  Connection& operator*() { return connection(); }

 private:
  std::unique_lock<core::HeldMutex> lock_;
  GuardedConnection* guarded_;
};

class LibraryDb {
 public:
  // A handle around a migrated main connection, with the switch off and no reader.
  LibraryDb(Connection main, std::shared_ptr<UndoHistory> undo_history);

  ConnectionGuard lock() const { return ConnectionGuard(*main_); }
  // None when the library has no read-only connection.
  std::optional<ConnectionGuard> lock_reader() const;
  bool has_reader() const { return reader_ != nullptr; }
  void attach_reader(Connection reader);

  bool show_hidden() const { return show_hidden_->load(); }
  void set_show_hidden(bool on) const { show_hidden_->store(on); }

  const std::shared_ptr<UndoHistory>& undo_history() const { return undo_history_; }

  // Hands back what the connections' page caches hold beyond the pages in use: the main one alone
  // may grow to tens of megabytes while the program reads, and an idle program needs none of it.
  void release_cache_memory() const;

#ifdef MOXEL_TEST_SEAMS
  // Whether the calling thread holds `lock()`.
  bool main_held_here() const { return main_->mutex.held_here(); }
  // How many threads wait in `lock()` for the one that holds it.
  int main_waiting() const { return main_->mutex.waiting(); }
#endif

  // Whole-listing results of the main connection; touch it only while holding `lock()`.
  ListingCache& listing_cache() const {
    main_->mutex.assert_held();
    return *listing_cache_;
  }
  // The day counts of the whole Browse view, kept up to date; touch it only while holding `lock()`.
  VisibleDayCounts& visible_days() const {
    main_->mutex.assert_held();
    return *visible_days_;
  }

 private:
  std::shared_ptr<GuardedConnection> main_;
  std::shared_ptr<std::atomic<bool>> show_hidden_;
  std::shared_ptr<UndoHistory> undo_history_;
  std::shared_ptr<ListingCache> listing_cache_ MOXEL_GUARDED_BY(main_->mutex);
  std::shared_ptr<VisibleDayCounts> visible_days_ MOXEL_GUARDED_BY(main_->mutex);
  std::shared_ptr<GuardedConnection> reader_;
};

// Opens `moxel.db` at `path` (created when missing), migrates it and opens the reader.
core::Result<LibraryDb> open_library_db(std::string_view path);

// The settings table: small text values under the keys of core/setting_keys.hpp.
core::Result<std::optional<std::string>> get_setting(const LibraryDb& db, const core::SettingKey& key);
core::Status set_setting(const LibraryDb& db, const core::SettingKey& key, std::string_view value);

}  // namespace moxel::index
