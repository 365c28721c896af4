// The state the commands need, over a fresh library in `dir`: the database, the activity tracker,
// the data folder and an idle scan state, whose scans end when the state goes. Null when the
// library cannot be opened.
#pragma once

#include <filesystem>
#include <memory>

#include "test_services.hpp"
#include "core/clock.hpp"
#include "index/scan/scan_run.hpp"

namespace moxel::app::dispatch {

inline std::shared_ptr<TestServices> library_test_state(const std::filesystem::path& dir) {
  auto db = index::open_library_db((dir / "moxel.db").string());
  if (!db) return nullptr;
  auto state = std::make_shared<TestServices>();
  state->library = std::make_shared<index::LibraryDb>(std::move(*db));
  state->tracker = std::make_shared<core::ActivityTracker>(std::make_shared<core::SystemClock>(), 0);
  state->data_dir = dir;
  state->scan = std::make_shared<index::ScanState>();
  state->scans_end = std::shared_ptr<void>(nullptr, [scan = state->scan](void*) { index::stop_scan_threads(*scan); });
  return state;
}

}  // namespace moxel::app::dispatch
