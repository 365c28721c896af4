// The status records that the two model services publish to the front end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json_record.hpp"

namespace moxel::analysis {

struct AnalysisStatus {
  std::string models;  // "off", "missing", "downloading", "ready" or "error"
  std::uint64_t model_done = 0;
  std::uint64_t model_total = 0;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  bool paused = false;
  std::optional<std::string> error;
  // New files found that have no row yet (the pipeline stores them): Browse lists none of them.
  std::uint64_t unlisted = 0;
  friend bool operator==(const AnalysisStatus&, const AnalysisStatus&) = default;

  static constexpr std::string_view json_name = "AnalysisStatus";
  static constexpr auto json_fields() {
    using R = AnalysisStatus;
    return std::tuple{core::json_field("models", &R::models),
                      core::json_field("model_done", &R::model_done),
                      core::json_field("model_total", &R::model_total),
                      core::json_field("done", &R::done),
                      core::json_field("total", &R::total),
                      core::json_field("paused", &R::paused),
                      core::json_field("error", &R::error),
                      core::json_field("unlisted", &R::unlisted)};
  }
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
  std::uint64_t unlisted = 0;  // as in AnalysisStatus: the pipeline's new files without a row
  friend bool operator==(const PeopleStatus&, const PeopleStatus&) = default;

  static constexpr std::string_view json_name = "PeopleStatus";
  static constexpr auto json_fields() {
    using R = PeopleStatus;
    return std::tuple{core::json_field("models", &R::models),
                      core::json_field("model_done", &R::model_done),
                      core::json_field("model_total", &R::model_total),
                      core::json_field("done", &R::done),
                      core::json_field("total", &R::total),
                      core::json_field("paused", &R::paused),
                      core::json_field("rev", &R::rev),
                      core::json_field("error", &R::error),
                      core::json_field("unlisted", &R::unlisted)};
  }
};

}  // namespace moxel::analysis
