// A zip file as an import source: a look into it before it is chosen, and its extraction into a
// folder of its own in the Inbox, which then is read as a source.
#pragma once

#include <cstdint>
#include <string>

#include "app/import/import_records.hpp"
#include "app/import/import_state.hpp"
#include "core/core_error.hpp"

namespace moxel::app {

core::Result<ZipLook> import_zip_look(const ImportServices& state, ImportState& import, const std::string& path);
// Answers the source id; the unpacking runs on its own thread unless the zip was open already.
core::Result<std::int64_t> import_zip_extract(const ImportServices& state, ImportState& import,
                                              const std::string& path);

}  // namespace moxel::app
