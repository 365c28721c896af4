// Day counts of the visible library (not missing, not a duplicate, not hidden), the day headings
// of the whole Browse view. SQLite keeps no counts in its indexes, so counting them visits every
// index entry of a large library; instead the file's triggers keep a count per day, read once a
// session, and the counts are then kept up to date from a log of changes in the library file
// itself. Triggers of the file write each change of a visible row's date into the log, whichever
// connection or process makes it, and the log's rows commit and roll back with that change; its
// sequence numbers follow one another, so a reading replays the rows after the last one it
// applied. The log keeps only its latest rows: a reader that fell further behind reads the kept
// counts afresh.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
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

// The day counts of the rows " FROM photos … WHERE …" that `rows` names, read from an index that
// holds them in the order of (taken_at IS NULL, taken_at) after the columns `rows` fixes, a range
// count per day; none when a date is not an integer, for a row-by-row reading to judge.
core::Result<std::optional<DayCounts>> day_counts_by_seeking(Connection& conn, std::string_view rows);
// Those of the visible library, from the list index.
core::Result<std::optional<DayCounts>> visible_day_counts_by_seeking(Connection& conn);

class VisibleDayCounts {
 public:
  // More changes than this between two readings are not worth replaying: the counts are made again.
  static constexpr std::int64_t kMaxPendingChanges = 50'000;
  // The log keeps at least this many of its latest rows, more than a replay ever reads.
  static constexpr std::int64_t kKeptLogRows = 65'536;

  // Creates the log and its triggers in the file where they are missing. Until then every `read`
  // counts from the index.
  core::Status install(Connection& main);

  // The counts as the connection sees them now. Call it inside a read transaction of the main
  // connection that the caller began for this reading, under the connection's lock, never inside
  // a transaction whose changes may still roll back. None as for `visible_day_counts_by_seeking`.
  core::Result<std::optional<DayCounts>> read(Connection& main);

#ifdef MOXEL_TEST_SEAMS
  // How many times the counts were made from the index; a reading that replayed the log adds none.
  std::int64_t recounts() const { return recounts_; }
#endif

 private:
  core::Result<std::optional<DayCounts>> recount(Connection& main);
  // Applies the log's rows written since the last reading; false when the counts can no longer
  // follow them (too many, some gone from the log, a date that is not an integer) and must be
  // made again.
  core::Result<bool> replay(Connection& main);
  DayCounts snapshot() const;

  bool installed_ = false;
  bool current_ = false;          // the counts hold every logged change up to `applied_seq_`
  std::int64_t applied_seq_ = 0;  // the last log row in the counts
  std::int64_t recounts_ = 0;
  std::map<std::int64_t, std::int64_t> days_;
  std::int64_t undated_ = 0;
};

}  // namespace moxel::index
