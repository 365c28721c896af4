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
// The keys of the file's kept day counts past every day: the undated items, and the items dated by a
// number that is not whole.
constexpr std::int64_t kUndatedKey = 4'000'000'000;
constexpr std::int64_t kUnwholeKey = 4'000'000'001;

// The log of every change of the visible library's dates. Each trigger writes the dates a change
// takes out of it (-1) and puts into it (+1); the last trigger trims the log now and then, so that
// it keeps between kKeptLogRows and kKeptLogRows + kTrimEvery of its latest rows. Pure SQL, so
// that they run on every connection to the file, ours or not.
constexpr std::int64_t kTrimEvery = 4096;

std::string log_sql() {
  return "CREATE TABLE IF NOT EXISTS visible_day_log (seq INTEGER PRIMARY KEY, taken_at, delta INTEGER NOT NULL);\n"
         "CREATE TRIGGER IF NOT EXISTS visible_day_log_insert AFTER INSERT ON photos\n"
         "  WHEN NEW.missing = 0 AND NEW.dup = 0 AND NEW.hidden = 0\n"
         "  BEGIN INSERT INTO visible_day_log(taken_at, delta) VALUES (NEW.taken_at, 1); END;\n"
         "CREATE TRIGGER IF NOT EXISTS visible_day_log_delete AFTER DELETE ON photos\n"
         "  WHEN OLD.missing = 0 AND OLD.dup = 0 AND OLD.hidden = 0\n"
         "  BEGIN INSERT INTO visible_day_log(taken_at, delta) VALUES (OLD.taken_at, -1); END;\n"
         "CREATE TRIGGER IF NOT EXISTS visible_day_log_update AFTER UPDATE OF missing, dup, hidden, taken_at ON "
         "photos\n"
         "  WHEN (OLD.missing = 0 AND OLD.dup = 0 AND OLD.hidden = 0) IS NOT (NEW.missing = 0 AND NEW.dup = 0 AND "
         "NEW.hidden = 0) OR (NEW.missing = 0 AND NEW.dup = 0 AND NEW.hidden = 0 AND OLD.taken_at IS NOT "
         "NEW.taken_at)\n"
         "  BEGIN\n"
         "    INSERT INTO visible_day_log(taken_at, delta) SELECT OLD.taken_at, -1 WHERE OLD.missing = 0 AND "
         "OLD.dup = 0 AND OLD.hidden = 0;\n"
         "    INSERT INTO visible_day_log(taken_at, delta) SELECT NEW.taken_at, 1 WHERE NEW.missing = 0 AND "
         "NEW.dup = 0 AND NEW.hidden = 0;\n"
         "  END;\n"
         "CREATE TRIGGER IF NOT EXISTS visible_day_log_trim AFTER INSERT ON visible_day_log WHEN NEW.seq % " +
         std::to_string(kTrimEvery) + " = 0\n  BEGIN DELETE FROM visible_day_log WHERE seq <= NEW.seq - " +
         std::to_string(VisibleDayCounts::kKeptLogRows) + "; END;";
}

}  // namespace

std::optional<std::int64_t> sqlite_day_number(std::optional<std::int64_t> seconds) {
  if (!seconds || *seconds < kFirstDated || *seconds > kLastDated) return std::nullopt;
  return core::day_number(*seconds);
}

// From the latest day back, one statement counts the ranges of eight days at a time; after eight
// days without items one seek finds the latest date before them.
core::Result<std::optional<DayCounts>> day_counts_by_seeking(Connection& conn, std::string_view rows) {
  const std::string dated = std::string(rows) + " AND (taken_at IS NULL) = 0";
  constexpr int kDaysPerCount = 8;
  DayCounts counts;
  MOXEL_ASSIGN_OR_RETURN(
      auto undated,
      query_i64(conn,
                "SELECT (SELECT COUNT(*)" + std::string(rows) + " AND (taken_at IS NULL) = 1) + (SELECT COUNT(*)" +
                    dated + " AND taken_at < ?1) + (SELECT COUNT(*)" + dated + " AND taken_at > ?2)",
                {kFirstDated, kLastDated}));
  counts.undated = undated;
  MOXEL_ASSIGN_OR_RETURN(auto latest,
                         conn.prepare_cached("SELECT MAX(taken_at)" + dated + " AND taken_at >= ?1 AND taken_at < ?2"));
  // Day k of a batch (0 the latest) lies between the bounds ?(k+2) and ?(k+1).
  std::string batch_sql = "SELECT ";
  for (int k = 0; k < kDaysPerCount; ++k) {
    if (k > 0) batch_sql += ", ";
    batch_sql += "(SELECT COUNT(*)" + dated + " AND taken_at >= ?" + std::to_string(k + 2) + " AND taken_at < ?" +
                 std::to_string(k + 1) + ")";
  }
  MOXEL_ASSIGN_OR_RETURN(auto batch, conn.prepare_cached(batch_sql));

  std::int64_t day = 0;   // the latest day of the next batch, when `have_day`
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

core::Result<std::optional<DayCounts>> visible_day_counts_by_seeking(Connection& conn) {
  return day_counts_by_seeking(conn, " FROM photos WHERE missing = 0 AND dup = 0 AND hidden = 0");
}

core::Status VisibleDayCounts::install(Connection& main) {
  MOXEL_RETURN_IF_ERROR(main.execute_batch(log_sql()));
  installed_ = true;
  return {};
}

core::Result<std::optional<DayCounts>> VisibleDayCounts::read(Connection& main) {
  if (!installed_) return visible_day_counts_by_seeking(main);
  if (current_) {
    auto caught_up = replay(main);
    if (!caught_up.ok()) {
      current_ = false;
      return std::move(caught_up).error();
    }
    if (*caught_up) return std::optional<DayCounts>(snapshot());
  }
  return recount(main);
}

namespace {

// The counts per day the file's triggers keep, which read no photo row; from the index where an
// item is dated by a number that is not whole.
core::Result<std::optional<DayCounts>> kept_visible_day_counts(Connection& conn) {
  MOXEL_ASSIGN_OR_RETURN(auto rows,
                         (query_rows<std::int64_t, std::int64_t>(conn, "SELECT day, n FROM visible_day_counts")));
  DayCounts counts;
  for (const auto& [day, n] : rows) {
    if (n <= 0) continue;
    if (day == kUnwholeKey) return visible_day_counts_by_seeking(conn);
    if (day == kUndatedKey) counts.undated = n;
    else counts.days.emplace_back(day, n);
  }
  return std::optional<DayCounts>(std::move(counts));
}

}  // namespace

core::Result<std::optional<DayCounts>> VisibleDayCounts::recount(Connection& main) {
  current_ = false;
  days_.clear();
  undated_ = 0;
  ++recounts_;
  auto counts = kept_visible_day_counts(main);
  if (!counts.ok() || !*counts) return counts;
  // The same snapshot: every row logged so far is in the counts already.
  MOXEL_ASSIGN_OR_RETURN(applied_seq_, query_i64(main, "SELECT COALESCE(MAX(seq), 0) FROM visible_day_log"));
  for (const auto& [day, count] : (*counts)->days) days_[day] += count;
  undated_ = (*counts)->undated;
  current_ = true;
  return counts;
}

core::Result<bool> VisibleDayCounts::replay(Connection& main) {
  MOXEL_ASSIGN_OR_RETURN(auto last, query_i64(main, "SELECT COALESCE(MAX(seq), 0) FROM visible_day_log"));
  // A log that went back was emptied by someone; one far ahead costs more to replay than to count.
  if (last < applied_seq_ || last - applied_seq_ > kMaxPendingChanges) return false;
  if (last == applied_seq_) return true;
  MOXEL_ASSIGN_OR_RETURN(
      auto changes,
      main.prepare_cached("SELECT seq, taken_at, delta FROM visible_day_log WHERE seq > ?1 ORDER BY seq"));
  MOXEL_RETURN_IF_ERROR(changes->bind_values({applied_seq_}));
  for (;;) {
    MOXEL_ASSIGN_OR_RETURN(auto more, changes->step());
    if (!more) break;
    // Rows follow one another; a gap means the rows this reading needs were trimmed away.
    if (changes->column_int64_unchecked(0) != applied_seq_ + 1) return false;
    const ColumnType type = changes->column_type(1);
    // Dates that are not integers are for the index reading to judge.
    if (type != ColumnType::Integer && type != ColumnType::Null) return false;
    const std::int64_t delta = changes->column_int64_unchecked(2);
    const auto day = sqlite_day_number(
        type == ColumnType::Null ? std::nullopt : std::optional<std::int64_t>(changes->column_int64_unchecked(1)));
    std::int64_t& count = day ? days_[*day] : undated_;
    count += delta;
    if (count < 0) return false;
    if (day && count == 0) days_.erase(*day);
    ++applied_seq_;
  }
  return applied_seq_ == last;
}

DayCounts VisibleDayCounts::snapshot() const {
  return DayCounts{std::vector<std::pair<std::int64_t, std::int64_t>>(days_.begin(), days_.end()), undated_};
}

}  // namespace moxel::index
