/*
 * Chooses each photo's `taken_at` from its camera date and file time under stored date rules.
 * Rules are loaded from and saved to the settings as JSON; a count shows what a set of rules would
 * do without writing anything, and a recompute applies it to the photos table. The recompute also
 * records the rules it applied in `date_upkeep`, and the upkeep compares that record with the
 * current rules to decide whether the work is needed again.
 */
#include "index/taken_at_dates.hpp"

#include <algorithm>
#include <limits>
#include <tuple>
#include <utility>
#include <vector>

namespace moxel::index {

namespace {

// File times are milliseconds; the rules work in seconds, truncated toward zero.
std::int64_t file_seconds(std::int64_t mtime_ms) { return mtime_ms / 1000; }

}  // namespace

// A failed read, an absent setting and JSON that does not parse all yield the default rules, so
// the caller sees no error.
core::DateRules load_date_rules(const LibraryDb& db) {
  auto stored = get_setting(db, core::kDateRules);
  if (!stored.ok() || !*stored) return core::default_date_rules();
  auto rules = core::date_rules_from_json(**stored);
  if (!rules.ok()) return core::default_date_rules();
  return *rules;
}

// Stores the rules only; `taken_at` keeps its old values until a recompute, which the next
// `upkeep_taken_at` starts because the applied rules then differ.
core::Status save_date_rules(const LibraryDb& db, const core::DateRules& rules) {
  return set_setting(db, core::kDateRules, core::date_rules_to_json(rules));
}

namespace {

// The camera dates the rules can find wrong, as spans [first, end) in order, overlapping ones joined.
std::vector<std::pair<std::int64_t, std::int64_t>> odd_date_spans(const core::DateRules& rules) {
  // An odd year contributes only its first day, 86400 seconds from the year's start, while
  // `before_year` contributes everything earlier than that year.
  std::vector<std::pair<std::int64_t, std::int64_t>> spans;
  for (const std::int32_t year : rules.odd_years)
    spans.emplace_back(core::year_start(year), core::year_start(year) + 86400);
  if (rules.before_year)
    spans.emplace_back(std::numeric_limits<std::int64_t>::min(), core::year_start(*rules.before_year));
  std::sort(spans.begin(), spans.end());
  std::vector<std::pair<std::int64_t, std::int64_t>> joined;
  // Sorted by start, a span can only meet the last joined one: [0, 86400) and [50000, 90000)
  // become [0, 90000). Without joining, a photo dated 60000 would be read by two queries and
  // counted twice.
  for (const auto& span : spans) {
    if (!joined.empty() && span.first <= joined.back().second)
      joined.back().second = std::max(joined.back().second, span.second);
    else joined.push_back(span);
  }
  return joined;
}

}  // namespace

// Only the items without a camera date or with one the rules may find wrong are read, by the date
// index; the others count toward the total alone.
core::Result<DateSummary> count_date_outcomes(const LibraryDb& db, const core::DateRules& rules) {
  ConnectionGuard guard(db);
  Connection& conn = guard.connection();
  DateSummary summary;
  // The kept tallies give the total without reading a row per photo.
  MOXEL_ASSIGN_OR_RETURN(const std::int64_t total,
                         query_i64(conn, "SELECT coalesce(sum(n), 0) FROM facet_tally WHERE missing = 0 AND dup = 0"));
  summary.total = static_cast<std::uint64_t>(total);
  const auto count_rows = [&](std::string_view sql, const std::vector<SqlValue>& values) -> core::Status {
    MOXEL_ASSIGN_OR_RETURN(auto stmt, prepare_bound(conn, sql, values));
    for (;;) {
      MOXEL_ASSIGN_OR_RETURN(auto more, stmt->step());
      if (!more) return core::Status{};
      MOXEL_ASSIGN_OR_RETURN(auto exif_at, stmt->read_opt_i64(0));
      MOXEL_ASSIGN_OR_RETURN(auto mtime, stmt->read_i64(1));
      // An mtime of 1999 ms is offered to the rules as second 1.
      const auto chosen = core::choose_taken_at(rules, exif_at, file_seconds(mtime));
      bool counted = false;
      if (!exif_at) {
        ++summary.none_inside;
        counted = true;
      } else if (core::is_odd_date(rules, *exif_at)) {
        ++summary.odd;
        counted = true;
      }
      // Each counted photo lands in exactly one of the two, so `from_file` plus `undated` equals
      // `none_inside` plus `odd`.
      if (counted) ++(chosen ? summary.from_file : summary.undated);
    }
  };
  MOXEL_RETURN_IF_ERROR(count_rows(
      "SELECT exif_at, mtime FROM photos INDEXED BY idx_photos_dates WHERE missing = 0 AND dup = 0 AND exif_at IS NULL",
      {}));
  // A NULL `exif_at` fails both comparisons, so these ranges cannot repeat photos from the query
  // above.
  for (const auto& [first, end] : odd_date_spans(rules))
    MOXEL_RETURN_IF_ERROR(
        count_rows("SELECT exif_at, mtime FROM photos INDEXED BY idx_photos_dates WHERE missing = 0 "
                   "AND dup = 0 AND exif_at >= ?1 AND exif_at < ?2",
                   {first, end}));
  return summary;
}

// Covers all photos, including the missing and duplicate ones that the count leaves out. An error
// on the way returns before the commit, and dropping `tx` rolls back the updates made so far.
core::Result<std::uint64_t> recompute_taken_at(const LibraryDb& db, const core::DateRules& rules) {
  ConnectionGuard guard(db);
  Connection& conn = guard.connection();
  MOXEL_ASSIGN_OR_RETURN(auto tx, Transaction::begin(conn));

  struct Row {
    std::int64_t id;
    std::optional<std::int64_t> exif_at;
    std::int64_t mtime;
    std::optional<std::int64_t> taken_at;
  };
  std::vector<Row> rows;
  {
    // The rows are read in full and the statement handed back before the first update, so no read
    // is open on the table while it changes.
    MOXEL_ASSIGN_OR_RETURN(auto stmt, conn.prepare_cached("SELECT id, exif_at, mtime, taken_at FROM photos"));
    MOXEL_ASSIGN_OR_RETURN(
        rows,
        read_rows_as<Row, std::int64_t, std::optional<std::int64_t>, std::int64_t, std::optional<std::int64_t>>(*stmt));
  }

  std::uint64_t changed = 0;
  MOXEL_ASSIGN_OR_RETURN(auto update, conn.prepare_cached("UPDATE photos SET taken_at = ?2 WHERE id = ?1"));
  for (const Row& row : rows) {
    const auto chosen = core::choose_taken_at(rules, row.exif_at, file_seconds(row.mtime));
    // Two absent dates also compare equal, so the result counts only rows whose date really
    // changes.
    if (chosen == row.taken_at) continue;
    // SQLite refuses new bindings on a statement that has been stepped and not reset.
    update->reset();
    MOXEL_RETURN_IF_ERROR(update->bind_values({row.id, chosen}));
    MOXEL_RETURN_IF_ERROR(update->run());
    ++changed;
  }
  // Written in the same transaction as the dates, so the record never names rules whose dates were
  // not committed. The fixed id 1 makes each recompute replace the previous record.
  MOXEL_RETURN_IF_ERROR(
      conn.execute("INSERT OR REPLACE INTO date_upkeep(id, rules) VALUES (1, ?1)", {core::date_rules_to_json(rules)}));
  MOXEL_RETURN_IF_ERROR(tx.commit());
  return changed;
}

core::Result<std::uint64_t> upkeep_taken_at(const LibraryDb& db) {
  const core::DateRules rules = load_date_rules(db);
  {
    ConnectionGuard guard(db);
    MOXEL_ASSIGN_OR_RETURN(auto applied, query_optional_text(guard.connection(), "SELECT rules FROM date_upkeep"));
    // The comparison is on the JSON text; with no record yet, `applied` is empty and the recompute
    // runs.
    if (applied && *applied == core::date_rules_to_json(rules)) return std::uint64_t{0};
  }
  return recompute_taken_at(db, rules);
}

}  // namespace moxel::index
