// The scan's events for a benchmark that times the scan: progress and the end say nothing, and a
// failed file is said on the standard error.
#pragma once

#include <cstdio>

#include "index/scan/scan_events.hpp"

namespace moxel::bench {

class QuietScan : public index::ScanEvents {
 public:
  void scan_progress(const index::ScanProgress&) override {}
  void scan_error(const index::ScanError& error) override {
    std::fprintf(stderr, "scan error: %s\n", error.message.c_str());
  }
  void scan_done(const index::ScanDone&) override {}
};

}  // namespace moxel::bench
