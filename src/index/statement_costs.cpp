/*
 * Sums SQLite's per-statement counters by statement text, fed by the profile trace. Watching a
 * connection clears what its prepared statements have counted so far, then installs the callback
 * with the recorder as its context. When a run ends, the callback takes the counters and adds them
 * under the mutex that the readers and the thread filter also hold. In builds with test seams, one
 * process-wide recorder writes its sums as a table.
 */
#include "index/statement_costs.hpp"

#include <sqlite3.h>

#include <fstream>

#include "core/environment.hpp"

namespace moxel::index {

StatementCostRecorder::~StatementCostRecorder() {
  core::MutexLock lock(mutex_);
  for (sqlite3* db : watched_) sqlite3_trace_v2(db, 0, nullptr, nullptr);
}

void StatementCostRecorder::watch(sqlite3* db) {
  // Counts left from earlier runs of statements already prepared are not this recording's.
  for (sqlite3_stmt* stmt = sqlite3_next_stmt(db, nullptr); stmt; stmt = sqlite3_next_stmt(db, stmt)) {
    sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_VM_STEP, 1);
    sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_FULLSCAN_STEP, 1);
    sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_SORT, 1);
  }
  // SQLite keeps one trace per connection, so this replaces a trace set on it earlier.
  sqlite3_trace_v2(db, SQLITE_TRACE_PROFILE, &StatementCostRecorder::on_trace, this);
  core::MutexLock lock(mutex_);
  watched_.push_back(db);
}

// Costs already summed stay; the filter applies to runs that finish from here on.
void StatementCostRecorder::only_on_thread(std::thread::id thread) {
  core::MutexLock lock(mutex_);
  only_thread_ = thread;
}

std::map<std::string, StatementCost> StatementCostRecorder::costs() const {
  core::MutexLock lock(mutex_);
  return costs_;
}

StatementCost StatementCostRecorder::total() const {
  core::MutexLock lock(mutex_);
  StatementCost sum;
  for (const auto& [text, cost] : costs_) {
    sum.runs += cost.runs;
    sum.vm_steps += cost.vm_steps;
    sum.full_scan_steps += cost.full_scan_steps;
    sum.sorts += cost.sorts;
  }
  return sum;
}

int StatementCostRecorder::on_trace(unsigned type, void* self, void* statement, void*) {
  if (type != SQLITE_TRACE_PROFILE) return 0;
  auto* stmt = static_cast<sqlite3_stmt*>(statement);
  const char* text = sqlite3_sql(stmt);
  // The final 1 zeroes each counter as it is read. This happens before the thread check, so a run
  // the filter leaves out cannot add its steps to a later run of the same statement that does
  // count.
  const int vm = sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_VM_STEP, 1);
  const int full = sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_FULLSCAN_STEP, 1);
  const int sorts = sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_SORT, 1);
  auto* recorder = static_cast<StatementCostRecorder*>(self);
  core::MutexLock lock(recorder->mutex_);
  if (recorder->only_thread_ && *recorder->only_thread_ != std::this_thread::get_id()) return 0;
  // The text keeps its parameters unexpanded, so runs with different bindings, or on different
  // connections, add to one entry.
  StatementCost& cost = recorder->costs_[text ? text : ""];
  ++cost.runs;
  cost.vm_steps += vm;
  cost.full_scan_steps += full;
  cost.sorts += sorts;
  return 0;
}

#ifdef MOXEL_TEST_SEAMS
namespace {

// The run's recorder, made on the first connection once asked for and kept to the end of the
// process: connections closed before it stop their traces themselves.
StatementCostRecorder* run_recorder() {
  static StatementCostRecorder* const recorder =
      core::env_text(core::kEnvStatementCosts) ? new StatementCostRecorder : nullptr;
  return recorder;
}

// Doubling the backslash keeps a real line break apart from a backslash followed by n in the SQL
// itself.
std::string escaped(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (c == '\\') out += "\\\\";
    else out += c;
  }
  return out;
}

}  // namespace

void watch_if_run_costs_asked(sqlite3* db) {
  if (StatementCostRecorder* recorder = run_recorder()) recorder->watch(db);
}

void write_run_statement_costs() {
  StatementCostRecorder* recorder = run_recorder();
  const auto path = core::env_text(core::kEnvStatementCosts);
  if (!recorder || !path) return;
  std::ofstream out(*path, std::ios::trunc);
  // The loop walks a copy, so the mutex is not held while the file is written; lines come out
  // ordered by statement text.
  for (const auto& [text, cost] : recorder->costs())
    out << cost.runs << '\t' << cost.vm_steps << '\t' << cost.full_scan_steps << '\t' << cost.sorts << '\t'
        << escaped(text) << '\n';
}
#endif

}  // namespace moxel::index
