#include "index/trips/kept_trip_rows.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "core/calendar.hpp"

namespace moxel::index {

namespace {

constexpr std::int64_t kDaySeconds = 86400;
// Every 4096th log row trims the log to its latest kKeptLogRows and a few thousand more.
constexpr std::int64_t kTrimEvery = 4096;

// Versions count across every library of the process, so that one never stands for another's rows.
std::uint64_t next_version() {
  static std::atomic<std::uint64_t> last{0};
  return ++last;
}

// Whether the row `row` (OLD or NEW) takes part in trips, when its date is from 1990 on.
std::string trip_row(const std::string& row) {
  return "(" + row + ".missing = 0 AND " + row + ".dup = 0 AND " + row + ".hidden = 0 AND " + row +
         ".taken_at IS NOT NULL)";
}

// Pure SQL, so that they run on every connection to the file, ours or not.
std::string log_sql() {
  std::string changed = "OLD.id IS NOT NEW.id";
  for (const char* column : {"missing", "dup", "hidden", "taken_at", "gps_lat", "gps_lon", "kind", "camera"})
    changed += std::string(" OR OLD.") + column + " IS NOT NEW." + column;
  return "CREATE TABLE IF NOT EXISTS trip_day_log (seq INTEGER PRIMARY KEY, taken_at);\n"
         "CREATE TRIGGER IF NOT EXISTS trip_day_log_insert AFTER INSERT ON photos WHEN " +
         trip_row("NEW") +
         "\n  BEGIN INSERT INTO trip_day_log(taken_at) VALUES (NEW.taken_at); END;\n"
         "CREATE TRIGGER IF NOT EXISTS trip_day_log_delete AFTER DELETE ON photos WHEN " +
         trip_row("OLD") +
         "\n  BEGIN INSERT INTO trip_day_log(taken_at) VALUES (OLD.taken_at); END;\n"
         "CREATE TRIGGER IF NOT EXISTS trip_day_log_update AFTER UPDATE OF id, missing, dup, hidden, taken_at, "
         "gps_lat, gps_lon, kind, camera ON photos\n  WHEN (" +
         trip_row("OLD") + " OR " + trip_row("NEW") + ") AND (" + changed +
         ")\n  BEGIN\n"
         "    INSERT INTO trip_day_log(taken_at) SELECT OLD.taken_at WHERE " +
         trip_row("OLD") +
         ";\n"
         "    INSERT INTO trip_day_log(taken_at) SELECT NEW.taken_at WHERE " +
         trip_row("NEW") +
         ";\n  END;\n"
         "CREATE TRIGGER IF NOT EXISTS trip_day_log_trim AFTER INSERT ON trip_day_log WHEN NEW.seq % " +
         std::to_string(kTrimEvery) + " = 0\n  BEGIN DELETE FROM trip_day_log WHERE seq <= NEW.seq - " +
         std::to_string(KeptTripRows::kKeptLogRows) + "; END;";
}

core::Result<std::int64_t> last_logged(Connection& main) {
  return query_i64(main, "SELECT COALESCE(MAX(seq), 0) FROM trip_day_log");
}

// The rows up to the bound of `until`; the rows are in time order.
TripRowsSnapshot snapshot_of(std::shared_ptr<const std::vector<TripPhotoRow>> rows, std::uint64_t version,
                             std::int64_t until) {
  const std::int64_t bound = until + kDaySeconds;
  const auto end = std::lower_bound(rows->begin(), rows->end(), bound,
                                    [](const TripPhotoRow& row, std::int64_t t) { return row.taken_at < t; });
  const auto count = static_cast<std::size_t>(end - rows->begin());
  return TripRowsSnapshot{std::move(rows), count, version};
}

}  // namespace

core::Status KeptTripRows::install(Connection& main) {
  MOXEL_RETURN_IF_ERROR(main.execute_batch(log_sql()));
  installed_ = true;
  return {};
}

core::Result<TripRowsSnapshot> KeptTripRows::read(Connection& main, std::int64_t until) {
  if (!installed_ || main.in_transaction()) {
    TripCameraNumbers cameras;
    auto rows = std::make_shared<std::vector<TripPhotoRow>>();
    MOXEL_RETURN_IF_ERROR(append_trip_rows(main, kTripsEpoch, until + kDaySeconds, cameras, *rows));
    return snapshot_of(std::move(rows), next_version(), until);
  }
  // One snapshot of the file for the log and the rows it names.
  MOXEL_ASSIGN_OR_RETURN(auto tx, Transaction::begin(main));
  bool caught_up = false;
  if (current_) {
    auto replayed = replay(main);
    if (!replayed.ok()) {
      current_ = false;
      return std::move(replayed).error();
    }
    caught_up = *replayed;
  }
  if (!caught_up) MOXEL_RETURN_IF_ERROR(reread(main));
  MOXEL_RETURN_IF_ERROR(tx.commit());
  return snapshot_of(rows_, version_, until);
}

core::Status KeptTripRows::reread(Connection& main) {
  current_ = false;
  ++rereads_;
  cameras_.clear();
  auto rows = std::make_shared<std::vector<TripPhotoRow>>();
  // Every row from 1990 on, the future too: each reading cuts them at its own bound.
  MOXEL_RETURN_IF_ERROR(append_trip_rows(main, kTripsEpoch, INT64_MAX, cameras_, *rows));
  MOXEL_ASSIGN_OR_RETURN(applied_seq_, last_logged(main));
  rows_ = std::move(rows);
  version_ = next_version();
  current_ = true;
  return {};
}

core::Result<bool> KeptTripRows::replay(Connection& main) {
  MOXEL_ASSIGN_OR_RETURN(const std::int64_t last, last_logged(main));
  // A log that went back was emptied by someone; one far ahead costs more to replay than to read.
  if (last < applied_seq_ || last - applied_seq_ > kMaxPendingChanges) return false;
  if (last == applied_seq_) return true;
  MOXEL_ASSIGN_OR_RETURN(auto changes,
                         main.prepare_cached("SELECT seq, taken_at FROM trip_day_log WHERE seq > ?1 ORDER BY seq"));
  MOXEL_RETURN_IF_ERROR(changes->bind_values({applied_seq_}));
  std::set<std::int64_t> days;
  std::int64_t seq = applied_seq_;
  for (;;) {
    MOXEL_ASSIGN_OR_RETURN(auto more, changes->step());
    if (!more) break;
    // Rows follow one another; a gap means the rows this reading needs were trimmed away.
    if (changes->column_int64_unchecked(0) != seq + 1) return false;
    ++seq;
    const ColumnType type = changes->column_type(1);
    if (type == ColumnType::Null) continue;
    // A date that is not an integer is for the whole reading to judge.
    if (type != ColumnType::Integer) return false;
    const std::int64_t taken_at = changes->column_int64_unchecked(1);
    if (taken_at >= kTripsEpoch) days.insert(core::day_number(taken_at));
  }
  if (seq != last) return false;
  applied_seq_ = last;
  if (days.empty()) return true;

  // The touched days read again, their rows put in place of the kept ones of those days.
  std::map<std::int64_t, std::vector<TripPhotoRow>> fresh;
  for (const std::int64_t day : days) {
    std::vector<TripPhotoRow>& rows = fresh[day];
    const std::int64_t first = std::max(day * kDaySeconds, kTripsEpoch);
    MOXEL_RETURN_IF_ERROR(append_trip_rows(main, first, (day + 1) * kDaySeconds, cameras_, rows));
  }
  auto merged = std::make_shared<std::vector<TripPhotoRow>>();
  merged->reserve(rows_->size() + days.size());
  auto next_fresh = fresh.begin();
  for (const TripPhotoRow& row : *rows_) {
    for (; next_fresh != fresh.end() && next_fresh->first <= row.day; ++next_fresh)
      merged->insert(merged->end(), next_fresh->second.begin(), next_fresh->second.end());
    if (!fresh.contains(row.day)) merged->push_back(row);
  }
  for (; next_fresh != fresh.end(); ++next_fresh)
    merged->insert(merged->end(), next_fresh->second.begin(), next_fresh->second.end());
  rows_ = std::move(merged);
  version_ = next_version();
  return true;
}

core::Result<TripRowsSnapshot> kept_trip_photo_rows(const LibraryDb& db, std::int64_t until) {
  ConnectionGuard guard(db);
  // Taken here, under the guard, for the reading below that runs while the guard is held.
  KeptTripRows& kept = db.kept_trip_rows();
  return kept.read(guard.connection(), until);
}

}  // namespace moxel::index
