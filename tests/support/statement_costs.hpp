// What each statement run on a connection cost, in SQLite's own counters: the virtual machine's
// steps, the steps of full table scans and the sorts it made, summed by statement text while the recorder is on. The
// work of a trigger counts in the statement that fired it. Counters, not times: the same work costs
// the same on any machine, under any sanitizer and load.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace moxel::test_support {

struct StatementCost {
  std::int64_t runs = 0;
  std::int64_t vm_steps = 0;
  std::int64_t full_scan_steps = 0;
  std::int64_t sorts = 0;
};

// Installs itself as the trace of each connection it is given and takes it off when it goes. A
// statement's counters are read and cleared each time it finishes a run (done or reset), so a
// statement kept in a cache counts each run once.
class StatementCostRecorder {
 public:
  StatementCostRecorder() = default;
  StatementCostRecorder(const StatementCostRecorder&) = delete;
  StatementCostRecorder& operator=(const StatementCostRecorder&) = delete;
  ~StatementCostRecorder() {
    for (sqlite3* db : watched_) sqlite3_trace_v2(db, 0, nullptr, nullptr);
  }

  // The connection must outlive the recorder, or be given to `stop` first.
  void watch(sqlite3* db) {
    // Counts left from earlier runs of statements already prepared are not this recording's.
    for (sqlite3_stmt* stmt = sqlite3_next_stmt(db, nullptr); stmt; stmt = sqlite3_next_stmt(db, stmt)) {
      sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_VM_STEP, 1);
      sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_FULLSCAN_STEP, 1);
      sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_SORT, 1);
    }
    sqlite3_trace_v2(db, SQLITE_TRACE_PROFILE, &StatementCostRecorder::on_trace, this);
    watched_.push_back(db);
  }

  // From now on only what runs on `thread` counts: the work one thread asks for among others'.
  void only_on_thread(std::thread::id thread) {
    std::lock_guard lock(mutex_);
    only_thread_ = thread;
  }

  std::map<std::string, StatementCost> costs() const {
    std::lock_guard lock(mutex_);
    return costs_;
  }

  // What every statement recorded cost, together.
  StatementCost total() const {
    std::lock_guard lock(mutex_);
    StatementCost sum;
    for (const auto& [text, cost] : costs_) {
      sum.runs += cost.runs;
      sum.vm_steps += cost.vm_steps;
      sum.full_scan_steps += cost.full_scan_steps;
      sum.sorts += cost.sorts;
    }
    return sum;
  }

 private:
  static int on_trace(unsigned type, void* self, void* statement, void*) {
    if (type != SQLITE_TRACE_PROFILE) return 0;
    auto* stmt = static_cast<sqlite3_stmt*>(statement);
    const char* text = sqlite3_sql(stmt);
    const int vm = sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_VM_STEP, 1);
    const int full = sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_FULLSCAN_STEP, 1);
    const int sorts = sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_SORT, 1);
    auto* recorder = static_cast<StatementCostRecorder*>(self);
    std::lock_guard lock(recorder->mutex_);
    if (recorder->only_thread_ && *recorder->only_thread_ != std::this_thread::get_id()) return 0;
    StatementCost& cost = recorder->costs_[text ? text : ""];
    ++cost.runs;
    cost.vm_steps += vm;
    cost.full_scan_steps += full;
    cost.sorts += sorts;
    return 0;
  }

  mutable std::mutex mutex_;
  std::map<std::string, StatementCost> costs_;
  std::vector<sqlite3*> watched_;
  std::optional<std::thread::id> only_thread_;
};

}  // namespace moxel::test_support
