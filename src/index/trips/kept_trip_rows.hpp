// The rows trips are found from, kept for the session: read once, then brought up to date from a
// log in the library file of the days that changes touched, so that the Trips view, which asks
// after every pause of the analysis, reads the rows of those days alone and not the whole library.
// Triggers of the file write the date a change of a visible item's date, place, kind or camera
// takes out and the one it puts in, whichever connection or process makes it; the log's rows
// commit and roll back with that change and follow one another, so a reading replays those after
// the last one it applied. The log keeps only its latest rows: a reader that fell further behind
// reads every row afresh.
//
// The rows are kept in the library file too, by day, with the last log row they hold, so that a
// new session reads them and the days changed since instead of every row; a reading writes back
// the days it read again. An upgrade of the file fills them once (`keep_trip_rows_in_file`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <span>
#include <vector>

#include "core/core_error.hpp"
#include "index/sqlite.hpp"
#include "index/trips/trip_rows.hpp"

namespace moxel::index {

// What one reading gives: the rows of `trip_photo_rows` for its bound, which stay as they are
// while the kept rows move on.
struct TripRowsSnapshot {
  std::shared_ptr<const std::vector<TripPhotoRow>> rows;  // every visible row dated from 1990, by time and id
  std::size_t count = 0;                                  // those before the reading's bound
  std::uint64_t version = 0;                              // another value whenever the rows differ, in any library

  std::span<const TripPhotoRow> span() const { return {rows->data(), count}; }
};

class KeptTripRows {
 public:
  // More changes than this between two readings are not worth replaying: every row is read again.
  static constexpr std::int64_t kMaxPendingChanges = 50'000;
  // The log keeps at least this many of its latest rows, more than a replay ever reads.
  static constexpr std::int64_t kKeptLogRows = 65'536;

  // Creates the log and its triggers in the file where they are missing. Until then every reading
  // reads every row.
  core::Status install(Connection& main);

  // The rows dated from 1990 up to, not including, one day after `until`, as the connection sees
  // them now; under the connection's lock. Inside a transaction of the caller, whose changes may
  // still roll back, they are read afresh and not kept.
  core::Result<TripRowsSnapshot> read(Connection& main, std::int64_t until);

#ifdef MOXEL_TEST_SEAMS
  // How many times every row was read; a reading that replayed the log, or started from the rows
  // kept in the file, adds none.
  std::int64_t rereads() const { return rereads_; }
#endif

 private:
  core::Status reread(Connection& main);
  // The rows kept in the file and the log row they hold; false when the file keeps none, or none
  // that this build can read.
  core::Result<bool> load(Connection& main);
  // Writes the days read again since the last writing, in a transaction of its own.
  core::Status save(Connection& main);
  // Reads the days the log's rows since the last reading touched; false when the rows can no
  // longer follow them (too many, some gone from the log, a date that is not an integer).
  core::Result<bool> replay(Connection& main);

  bool installed_ = false;
  bool current_ = false;          // the rows hold every logged change up to `applied_seq_`
  std::int64_t applied_seq_ = 0;  // the last log row in the rows
  std::int64_t rereads_ = 0;
  TripCameraNumbers cameras_;  // numbers stay with their texts for the session
  std::shared_ptr<std::vector<TripPhotoRow>> rows_;
  // The rows before the last replay, whose memory the next one fills again once no reading holds
  // them: a million rows take tens of megabytes, slow to have from the system afresh.
  std::shared_ptr<std::vector<TripPhotoRow>> spare_;
  std::uint64_t version_ = 0;
  std::set<std::int64_t> unsaved_days_;  // read again since the file's rows were written
  bool save_all_ = false;                // every row was read again: the file's rows are all replaced
};

// Fills the rows the file keeps from every row, for a file that was just brought up to date; a
// failure leaves them to the first reading.
core::Status keep_trip_rows_in_file(Connection& main);

// The rows of `trip_photo_rows` (until) from the library's kept rows.
core::Result<TripRowsSnapshot> kept_trip_photo_rows(const LibraryDb& db, std::int64_t until);

}  // namespace moxel::index
