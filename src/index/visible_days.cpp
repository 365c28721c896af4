#include "index/visible_days.hpp"

#include <algorithm>
#include <string>

#include "core/calendar.hpp"

namespace moxel::index {

namespace {

// SQLite's date(t, 'unixepoch') is NULL before noon of Julian day 0 and after 9999-12-31.
constexpr std::int64_t kFirstDated = -210866760000;
constexpr std::int64_t kLastDated = 253402300799;
constexpr std::int64_t kDaySeconds = 86400;

// Replayed changes are deleted from the table in batches, so that a reading after a single change
// writes nothing.
constexpr std::int64_t kClearEvery = 1024;

// The visibility of the Browse view of the whole library; each trigger writes the dates a change
// takes out of it and puts into it.
constexpr std::string_view kRecordingSql =
    "CREATE TEMP TABLE IF NOT EXISTS visible_day_changes (seq INTEGER PRIMARY KEY AUTOINCREMENT, taken_at, "
    "delta INTEGER NOT NULL);\n"
    "CREATE TEMP TRIGGER IF NOT EXISTS visible_day_insert AFTER INSERT ON main.photos\n"
    "  WHEN NEW.missing = 0 AND NEW.dup = 0 AND NEW.hidden = 0 AND visible_day_recording()\n"
    "  BEGIN INSERT INTO visible_day_changes(taken_at, delta) VALUES (NEW.taken_at, 1); END;\n"
    "CREATE TEMP TRIGGER IF NOT EXISTS visible_day_delete AFTER DELETE ON main.photos\n"
    "  WHEN OLD.missing = 0 AND OLD.dup = 0 AND OLD.hidden = 0 AND visible_day_recording()\n"
    "  BEGIN INSERT INTO visible_day_changes(taken_at, delta) VALUES (OLD.taken_at, -1); END;\n"
    "CREATE TEMP TRIGGER IF NOT EXISTS visible_day_update AFTER UPDATE OF missing, dup, hidden, taken_at ON "
    "main.photos\n"
    "  WHEN ((OLD.missing = 0 AND OLD.dup = 0 AND OLD.hidden = 0) IS NOT (NEW.missing = 0 AND NEW.dup = 0 AND "
    "NEW.hidden = 0) OR (NEW.missing = 0 AND NEW.dup = 0 AND NEW.hidden = 0 AND OLD.taken_at IS NOT NEW.taken_at))\n"
    "    AND visible_day_recording()\n"
    "  BEGIN\n"
    "    INSERT INTO visible_day_changes(taken_at, delta) SELECT OLD.taken_at, -1 WHERE OLD.missing = 0 AND "
    "OLD.dup = 0 AND OLD.hidden = 0;\n"
    "    INSERT INTO visible_day_changes(taken_at, delta) SELECT NEW.taken_at, 1 WHERE NEW.missing = 0 AND "
    "NEW.dup = 0 AND NEW.hidden = 0;\n"
    "  END;";

}  // namespace

std::optional<std::int64_t> sqlite_day_number(std::optional<std::int64_t> seconds) {
  if (!seconds || *seconds < kFirstDated || *seconds > kLastDated) return std::nullopt;
  return core::day_number(*seconds);
}

// From the latest day back, one statement counts the ranges of eight days at a time; after eight
// days without items one seek finds the latest date before them.
core::Result<std::optional<DayCounts>> visible_day_counts_by_seeking(Connection& conn) {
  constexpr std::string_view kVisibleDated =
      " FROM photos WHERE missing = 0 AND dup = 0 AND hidden = 0 AND (taken_at IS NULL) = 0";
  constexpr int kDaysPerCount = 8;
  DayCounts counts;
  MOXEL_ASSIGN_OR_RETURN(
      auto undated, query_i64(conn,
                              "SELECT (SELECT COUNT(*) FROM photos WHERE missing = 0 AND dup = 0 AND hidden = 0 AND "
                              "(taken_at IS NULL) = 1) + (SELECT COUNT(*)" +
                                  std::string(kVisibleDated) + " AND taken_at < ?1) + (SELECT COUNT(*)" +
                                  std::string(kVisibleDated) + " AND taken_at > ?2)",
                              {kFirstDated, kLastDated}));
  counts.undated = undated;
  MOXEL_ASSIGN_OR_RETURN(auto latest, conn.prepare_cached("SELECT MAX(taken_at)" + std::string(kVisibleDated) +
                                                          " AND taken_at >= ?1 AND taken_at < ?2"));
  // Day k of a batch (0 the latest) lies between the bounds ?(k+2) and ?(k+1).
  std::string batch_sql = "SELECT ";
  for (int k = 0; k < kDaysPerCount; ++k) {
    if (k > 0) batch_sql += ", ";
    batch_sql += "(SELECT COUNT(*)" + std::string(kVisibleDated) + " AND taken_at >= ?" + std::to_string(k + 2) +
                 " AND taken_at < ?" + std::to_string(k + 1) + ")";
  }
  MOXEL_ASSIGN_OR_RETURN(auto batch, conn.prepare_cached(batch_sql));

  std::int64_t day = 0;    // the latest day of the next batch, when `have_day`
  bool have_day = false;  // otherwise seek the latest date below `bound`
  std::int64_t bound = kLastDated + 1;
  for (;;) {
    if (!have_day) {
      latest->reset();
      MOXEL_RETURN_IF_ERROR(latest->bind_values({kFirstDated, bound}));
      MOXEL_RETURN_IF_ERROR(latest->step());
      const ColumnType type = latest->column_type(0);
      if (type == ColumnType::Null) break;
      if (type != ColumnType::Integer) return std::optional<DayCounts>();
      day = core::day_number(latest->column_int64_unchecked(0));
      have_day = true;
    }
    // Bounds before the first date SQLite can write make empty ranges.
    SqlValue bounds[kDaysPerCount + 1];
    for (int k = 0; k <= kDaysPerCount; ++k) bounds[k] = std::max((day + 1 - k) * kDaySeconds, kFirstDated);
    batch->reset();
    MOXEL_RETURN_IF_ERROR(batch->bind_values(bounds));
    MOXEL_RETURN_IF_ERROR(batch->step());
    bool any = false;
    for (int k = 0; k < kDaysPerCount; ++k) {
      MOXEL_ASSIGN_OR_RETURN(auto count, batch->read_i64(k));
      if (count == 0) continue;
      counts.days.emplace_back(day - k, count);
      any = true;
    }
    const std::int64_t batch_start = (day + 1 - kDaysPerCount) * kDaySeconds;
    if (batch_start <= kFirstDated) break;
    if (any) {
      day -= kDaysPerCount;  // libraries are dense: the days before are likely to hold items too
    } else {
      have_day = false;
      bound = batch_start;
    }
  }
  return std::optional<DayCounts>(std::move(counts));
}

VisibleDayCounts::VisibleDayCounts() : recording_(std::make_shared<Recording>()) {}

core::Status VisibleDayCounts::install(Connection& main) {
  // The triggers ask this before they write: nothing is written down while the counts are not
  // current, and a burst of changes too large to replay stops the writing and is counted afresh.
  std::weak_ptr<Recording> weak = recording_;
  MOXEL_RETURN_IF_ERROR(main.create_scalar_function(
      "visible_day_recording", 0, false, [weak](std::span<const SqlValue>) -> core::Result<SqlValue> {
        const auto recording = weak.lock();
        if (!recording || !recording->on) return SqlValue(0);
        if (++recording->pending > kMaxPendingChanges) {
          recording->on = false;
          return SqlValue(0);
        }
        return SqlValue(1);
      }));
  MOXEL_RETURN_IF_ERROR(main.execute_batch(kRecordingSql));
  installed_ = true;
  return {};
}

core::Result<std::optional<DayCounts>> VisibleDayCounts::read(Connection& main) {
  if (!installed_) return visible_day_counts_by_seeking(main);
  MOXEL_ASSIGN_OR_RETURN(auto version, query_i64(main, "PRAGMA data_version"));
  if (recording_->on && version == data_version_) {
    auto current = replay(main);
    if (!current.ok()) {
      recording_->on = false;
      return std::move(current).error();
    }
    if (*current) return std::optional<DayCounts>(snapshot());
  }
  return recount(main, version);
}

core::Result<std::optional<DayCounts>> VisibleDayCounts::recount(Connection& main, std::int64_t data_version) {
  recording_->on = false;
  days_.clear();
  undated_ = 0;
  auto counts = visible_day_counts_by_seeking(main);
  if (!counts.ok() || !*counts) return counts;
  // Whatever the table holds was written before this reading and is in the counts already.
  MOXEL_ASSIGN_OR_RETURN(auto last, query_i64(main, "SELECT COALESCE(MAX(seq), 0) FROM temp.visible_day_changes"));
  for (const auto& [day, count] : (*counts)->days) days_[day] += count;
  undated_ = (*counts)->undated;
  applied_seq_ = last;
  data_version_ = data_version;
  recording_->pending = 0;
  recording_->on = true;
  clear_replayed(main);
  return counts;
}

core::Result<bool> VisibleDayCounts::replay(Connection& main) {
  MOXEL_ASSIGN_OR_RETURN(
      auto changes,
      main.prepare_cached("SELECT seq, taken_at, delta FROM temp.visible_day_changes WHERE seq > ?1 ORDER BY seq"));
  MOXEL_RETURN_IF_ERROR(changes->bind_values({applied_seq_}));
  for (;;) {
    MOXEL_ASSIGN_OR_RETURN(auto more, changes->step());
    if (!more) break;
    const ColumnType type = changes->column_type(1);
    // Dates that are not integers are for the index reading to judge.
    if (type != ColumnType::Integer && type != ColumnType::Null) return false;
    const std::int64_t delta = changes->column_int64_unchecked(2);
    const auto day = sqlite_day_number(type == ColumnType::Null
                                           ? std::nullopt
                                           : std::optional<std::int64_t>(changes->column_int64_unchecked(1)));
    std::int64_t& count = day ? days_[*day] : undated_;
    count += delta;
    if (count < 0) return false;
    if (day && count == 0) days_.erase(*day);
    applied_seq_ = changes->column_int64_unchecked(0);
  }
  recording_->pending = 0;
  clear_replayed(main);
  return true;
}

void VisibleDayCounts::clear_replayed(Connection& main) {
  if (applied_seq_ - cleared_seq_ < kClearEvery) return;
  // A failed or rolled-back clearing leaves rows that are skipped and go with the next one.
  if (main.execute("DELETE FROM temp.visible_day_changes WHERE seq <= ?1", {applied_seq_}).ok())
    cleared_seq_ = applied_seq_;
}

DayCounts VisibleDayCounts::snapshot() const {
  return DayCounts{std::vector<std::pair<std::int64_t, std::int64_t>>(days_.begin(), days_.end()), undated_};
}

}  // namespace moxel::index
