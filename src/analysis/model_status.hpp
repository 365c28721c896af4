// The status records that the two model services publish to the front end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace moxel::analysis {

struct AnalysisStatus {
  std::string models;  // "off", "missing", "downloading", "ready" or "error"
  std::uint64_t model_done = 0;
  std::uint64_t model_total = 0;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  bool paused = false;
  std::optional<std::string> error;
  friend bool operator==(const AnalysisStatus&, const AnalysisStatus&) = default;
};

struct PeopleStatus {
  std::string models;
  std::uint64_t model_done = 0;
  std::uint64_t model_total = 0;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  bool paused = false;
  std::int64_t rev = 0;
  std::optional<std::string> error;
  friend bool operator==(const PeopleStatus&, const PeopleStatus&) = default;
};

}  // namespace moxel::analysis
