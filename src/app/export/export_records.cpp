/*
 * Holds the JSON words and refusal sentences of the export choices, maps a chosen layout to the
 * index's filing layout, and writes a result as JSON. In the word and refusal overloads the enum
 * argument only selects the overload; its value is never read. Each word table follows its enum's
 * declaration order.
 */
#include "app/export/export_records.hpp"

#include <array>

#include "core/text.hpp"

namespace moxel::app {

std::span<const std::string_view> json_variants(ExportKind) {
  // Static storage keeps the returned span valid after the call.
  static constexpr std::array<std::string_view, 2> kNames{"folder", "zip"};
  return kNames;
}

std::span<const std::string_view> json_variants(ExportSize) {
  static constexpr std::array<std::string_view, 2> kNames{"smaller", "original"};
  return kNames;
}

std::span<const std::string_view> json_variants(ExportNames) {
  static constexpr std::array<std::string_view, 2> kNames{"keep", "date-first"};
  return kNames;
}

std::span<const std::string_view> json_variants(ExportLayout) {
  // The library's own folders, then the filing layouts under their own names.
  static const std::array<std::string_view, 4> kNames = [] {
    // Built once, on the first call. Needs at least three filing words, in the order YearDate,
    // YearMonth, Flat: Flat is 3 here and takes filing[2].
    const auto filing = index::json_variants(index::FilingLayout{});
    return std::array<std::string_view, 4>{"moxel", filing[0], filing[1], filing[2]};
  }();
  return kNames;
}

std::string_view json_refusal(ExportKind) { return "Choose a folder or a zip file."; }
std::string_view json_refusal(ExportSize) { return "That size of copy is not known."; }
std::string_view json_refusal(ExportNames) { return "That way of naming files is not known."; }
std::string_view json_refusal(ExportLayout) { return index::json_refusal(index::FilingLayout{}); }

std::optional<index::FilingLayout> filing_layout(ExportLayout layout) {
  switch (layout) {
    case ExportLayout::Moxel: return std::nullopt;
    case ExportLayout::YearDate: return index::FilingLayout::YearDate;
    case ExportLayout::YearMonth: return index::FilingLayout::YearMonth;
    case ExportLayout::Flat: return index::FilingLayout::Flat;
  }
  // Reached only by a value outside the four enumerators, such as a cast integer.
  return std::nullopt;
}

bool export_result_shown(const ExportResult& result) {
  // Without a report there is no output path to check, so an error-only result passes.
  return !result.report || core::is_valid_utf8(result.report->output);
}

core::Result<std::string> export_result_json(const ExportResult& result) {
  if (!export_result_shown(result)) return core::CoreError::invalid("path contains invalid UTF-8 characters");
  return core::to_json(result);
}

}  // namespace moxel::app
