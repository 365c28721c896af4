/*
 * Reads the export destination and options from JSON, writes the estimate, and turns a finished
 * result into text only if its output path is valid UTF-8.
 */
#include "app/import/import_export_records.hpp"

#include "core/text.hpp"

namespace moxel::app {

void read_json(core::JsonRecordReader& r, ToDto& to) { r.name("ToDto").field("kind", to.kind).field("path", to.path); }

void read_json(core::JsonRecordReader& r, OptionsDto& o) {
  r.name("OptionsDto")
      .field("size", o.size)
      .field("to_jpg", o.to_jpg)
      .field("names", o.names)
      .field("layout", o.layout)
      .field("include_private", o.include_private)
      .field("include_hidden", o.include_hidden)
      .field("list_file", o.list_file);
}

void write_json(core::JsonWriter& w, const ExportLeftOut& r) {
  // The key is a C++ keyword, so the member behind it has to be called `private_count`.
  w.object()
      .field("private", r.private_count)
      .field("hidden", r.hidden)
      .field("extra_copies", r.extra_copies)
      .field("missing", r.missing);
}

// `left_out` is a record of its own, written by the overload above, so its four counts have their
// keys there.
void write_json(core::JsonWriter& w, const ExportEstimate& r) {
  w.object()
      .field("items", r.items)
      .field("bytes", r.bytes)
      .field("left_out", r.left_out)
      .field("private_in_set", r.private_in_set)
      .field("hidden_in_set", r.hidden_in_set)
      .field("heic_in_set", r.heic_in_set)
      .field("free_bytes", r.free_bytes)
      .field("dest_exists", r.dest_exists);
}

bool export_result_shown(const ExportResult& result) {
  // A result without a report, such as one with only an error, passes: just a report has an output
  // path to check.
  return !result.report || core::is_valid_utf8(result.report->output);
}

core::Result<std::string> export_result_json(const ExportResult& result) {
  // Tested before any JSON is made, so a caller gets either the whole text or an error.
  if (!export_result_shown(result)) return core::CoreError::invalid("path contains invalid UTF-8 characters");
  return core::to_json(result);
}

}  // namespace moxel::app
