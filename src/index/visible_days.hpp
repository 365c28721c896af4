// Day counts of the visible library (not missing, not a duplicate, not hidden), the day headings
// of the whole Browse view. SQLite keeps no counts in its indexes, so counting them visits every
// index entry of a large library; instead the counts are made once and then kept up to date from
// the main connection's own changes. TEMP triggers write each change of a visible row's date into
// a TEMP table, which rolls back with the change that wrote it; changes committed by another
// connection move the file's data version, and the counts are made again.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/core_error.hpp"
#include "index/sqlite.hpp"

namespace moxel::index {

struct DayCounts {
  std::vector<std::pair<std::int64_t, std::int64_t>> days;  // (day number, count), any order
  std::int64_t undated = 0;
};

// The day of SQLite's date(t, 'unixepoch') as a count of days since 1970-01-01; none where date()
// gives NULL.
std::optional<std::int64_t> sqlite_day_number(std::optional<std::int64_t> seconds);

// The visible day counts read from the list index, a range count per day; none when a date is not
// an integer, for a row-by-row reading to judge.
core::Result<std::optional<DayCounts>> visible_day_counts_by_seeking(Connection& conn);

class VisibleDayCounts {
 public:
  // More changes than this between two readings are not worth replaying: the counts are made again.
  static constexpr std::int64_t kMaxPendingChanges = 50'000;

  VisibleDayCounts();

  // Creates the TEMP table, its triggers and the function they ask on the main connection. Until
  // then every `read` counts from the index.
  core::Status install(Connection& main);

  // The counts as the connection sees them now. Call it inside a read transaction of the main
  // connection that the caller began for this reading, under the connection's lock, never inside
  // a transaction whose changes may still roll back. None as for `visible_day_counts_by_seeking`.
  core::Result<std::optional<DayCounts>> read(Connection& main);

 private:
  // Shared with the SQL function the triggers call.
  struct Recording {
    bool on = false;           // the counts are current and changes are being written down
    std::int64_t pending = 0;  // changes written down since the last reading
  };
  core::Result<std::optional<DayCounts>> recount(Connection& main, std::int64_t data_version);
  // Applies the changes written down since the last reading; false when the counts can no longer
  // follow them and must be made again.
  core::Result<bool> replay(Connection& main);
  void clear_replayed(Connection& main);
  DayCounts snapshot() const;

  bool installed_ = false;
  std::shared_ptr<Recording> recording_;
  std::int64_t data_version_ = 0;
  std::int64_t applied_seq_ = 0;  // the last change replayed into the counts
  std::int64_t cleared_seq_ = 0;  // changes up to here have been deleted from the table
  std::map<std::int64_t, std::int64_t> days_;
  std::int64_t undated_ = 0;
};

}  // namespace moxel::index
