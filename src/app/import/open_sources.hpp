// The open import sources: opening a folder, drive or card as one, reading it on a job of its own,
// the list the import screen shows, closing (the source is forgotten, its folder left as it is) and
// discarding an Inbox source (its folder is deleted with it).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/import/import_records.hpp"
#include "app/import/import_state.hpp"
#include "core/core_error.hpp"
#include "index/imports/source_contents.hpp"
#include "platform/drives.hpp"

namespace moxel::app {

std::vector<ImportDrive> list_drive_entries(const platform::DriveList& drives);

core::Result<std::int64_t> import_open(const ImportServices& state, ImportState& import, const std::string& path,
                                       const std::optional<std::string>& label);
// Starts a read of the source on its own thread; its end is "import-scan-done".
void import_rescan(const ImportServices& state, ImportState& import, std::int64_t source_id);
core::Result<std::vector<ImportSource>> import_sources(const ImportServices& state, ImportState& import);
core::Status import_close(const ImportServices& state, ImportState& import, std::int64_t source_id);
core::Status import_discard(const ImportServices& state, ImportState& import, std::int64_t source_id);

ImportSummary summary_record(const index::SourceSummary& summary);
bool source_is_in_inbox(const ImportServices& state, std::int64_t source_id);
// Sources whose folder is gone are forgotten with their photos' thumbnails and posters.
void forget_vanished_sources(const ImportServices& state);

// What a zip's extraction shares with opening a folder: the refusal while another source is open,
// and the shown name of a path (its last component as valid text, empty for a root).
core::Status check_no_other_import_open(const index::LibraryDb& db, const std::string& key);
std::string last_component_text(const std::string& path);

}  // namespace moxel::app
