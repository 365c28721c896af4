// Keeping an import: what the user chose of an open source is copied into a library folder on a job
// of its own, which reports by "import-progress" and "import-done" and has the folder scanned again
// when anything arrived.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/import/import_state.hpp"
#include "core/core_error.hpp"
#include "core/json_record.hpp"
#include "index/imports/keep_items.hpp"

namespace moxel::app {

// What is kept: everything new ("new"), what is picked ("picked"), or everything new but what is
// picked ("unpicked"). Any other word is refused by the reader.
enum class KeepWhich : std::uint8_t { New, Picked, Unpicked };
std::span<const std::string_view> json_variants(KeepWhich);
std::string_view json_refusal(KeepWhich);

// The keep's choice, as the import screen sends it. The words are read last, the layout before
// the choice, so that a call with a malformed field is answered for that field first and a bad
// layout is named before a bad choice.
struct KeepArgs {
  std::int64_t source = 0;
  std::int64_t dest = 0;
  std::optional<std::string> subfolder;
  std::optional<std::string> tag;
  index::FilingLayout layout = index::FilingLayout::YearDate;
  KeepWhich which = KeepWhich::New;
  static constexpr auto json_fields() {
    using R = KeepArgs;
    return std::tuple{core::json_field("source", &R::source),       core::json_field("dest", &R::dest),
                      core::json_field("subfolder", &R::subfolder), core::json_field("tag", &R::tag),
                      core::json_field("layout", &R::layout),       core::json_field("which", &R::which)};
  }
};

// Checks the choice and starts the keep; a keep already running is a refusal.
core::Status import_keep(const ImportServices& state, ImportState& import, const KeepArgs& args);

}  // namespace moxel::app
