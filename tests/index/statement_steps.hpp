// What the statements run on a connection cost, read from SQLite's own counters as each one
// finishes (its virtual-machine steps and the steps of full scans), so that a test can hold a
// query's cost against the size of the library without timing it.
#pragma once

#include <sqlite3.h>

#include <cstdint>

namespace moxel::index::testing {

class StatementSteps {
 public:
  // Counts every statement that finishes on `db` from now until this is destroyed.
  explicit StatementSteps(sqlite3* db) : db_(db) {
    sqlite3_trace_v2(db_, SQLITE_TRACE_PROFILE, &StatementSteps::on_trace, this);
  }
  ~StatementSteps() { sqlite3_trace_v2(db_, 0, nullptr, nullptr); }
  StatementSteps(const StatementSteps&) = delete;
  StatementSteps& operator=(const StatementSteps&) = delete;

  std::int64_t vm_steps() const { return vm_steps_; }
  std::int64_t full_scan_steps() const { return full_scan_steps_; }
  void clear() { vm_steps_ = full_scan_steps_ = 0; }

 private:
  static int on_trace(unsigned, void* context, void* statement, void*) {
    auto* self = static_cast<StatementSteps*>(context);
    auto* stmt = static_cast<sqlite3_stmt*>(statement);
    // The counters are taken back to zero, so that a statement kept for reuse counts each run once.
    self->vm_steps_ += sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_VM_STEP, 1);
    self->full_scan_steps_ += sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_FULLSCAN_STEP, 1);
    return 0;
  }

  sqlite3* db_;
  std::int64_t vm_steps_ = 0;
  std::int64_t full_scan_steps_ = 0;
};

}  // namespace moxel::index::testing
