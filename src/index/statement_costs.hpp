// What each statement run on a connection cost, in SQLite's own counters: the virtual machine's
// steps, the steps of full table scans and the sorts it made, summed by statement text while the
// recorder is on. The work of a trigger counts in the statement that fired it. Counters, not
// times: the same work costs the same on any machine, under any sanitizer and load.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/held_mutex.hpp"

struct sqlite3;

namespace moxel::index {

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
  ~StatementCostRecorder();

  // The connection must outlive the recorder, or close before it (closing takes the trace off).
  void watch(sqlite3* db);

  // From now on only what runs on `thread` counts: the work one thread asks for among others'.
  void only_on_thread(std::thread::id thread);

  std::map<std::string, StatementCost> costs() const;
  // What every statement recorded cost, together.
  StatementCost total() const;

 private:
  static int on_trace(unsigned type, void* self, void* statement, void* unused);

  mutable core::HeldMutex mutex_;
  std::map<std::string, StatementCost> costs_ MOXEL_GUARDED_BY(mutex_);
  std::vector<sqlite3*> watched_ MOXEL_GUARDED_BY(mutex_);
  std::optional<std::thread::id> only_thread_ MOXEL_GUARDED_BY(mutex_);
};

#ifdef MOXEL_TEST_SEAMS
// With MOXEL_STATEMENT_COSTS set, every connection the process opens is watched from its opening
// by one recorder of the whole run, whose table `write_run_statement_costs` writes out at the end:
// what a test of the program as it runs reads, over every service and thread.
void watch_if_run_costs_asked(sqlite3* db);
// One line a statement: runs, steps, full-scan steps and sorts, then its text with its line breaks,
// tabs and backslashes escaped, separated by tabs. Nothing when the costs were not asked for.
void write_run_statement_costs();
#endif

}  // namespace moxel::index
