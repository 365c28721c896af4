#include "app/export/export_records.hpp"

#include "core/text.hpp"

namespace moxel::app {

bool export_result_shown(const ExportResult& result) {
  return !result.report || core::is_valid_utf8(result.report->output);
}

core::Result<std::string> export_result_json(const ExportResult& result) {
  if (!export_result_shown(result)) return core::CoreError::invalid("path contains invalid UTF-8 characters");
  return core::to_json(result);
}

}  // namespace moxel::app
