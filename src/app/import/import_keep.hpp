// Keeping an import: what the user chose of an open source is copied into a library folder on a job
// of its own, which reports by "import-progress" and "import-done" and has the folder scanned again
// when anything arrived.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/import/import_state.hpp"
#include "core/core_error.hpp"
#include "core/json_record.hpp"

namespace moxel::app {

// The keep's choice, as the import screen sends it.
struct KeepArgs {
  std::int64_t source = 0;
  std::string which;  // "new", "picked" or "unpicked"
  std::int64_t dest = 0;
  std::string layout;  // a filing layout's name
  std::optional<std::string> subfolder;
  std::optional<std::string> tag;
  static constexpr auto json_fields() {
    using R = KeepArgs;
    return std::tuple{core::json_field("source", &R::source),       core::json_field("which", &R::which),
                      core::json_field("dest", &R::dest),           core::json_field("layout", &R::layout),
                      core::json_field("subfolder", &R::subfolder), core::json_field("tag", &R::tag)};
  }
};

// Checks the choice and starts the keep; a keep already running is a refusal.
core::Status import_keep(const ImportServices& state, ImportState& import, const KeepArgs& args);

}  // namespace moxel::app
