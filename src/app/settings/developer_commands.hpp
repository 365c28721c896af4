// The developer's commands: the data folder opened and named, and the library forgotten so that
// the program can start again from the welcome screen. Only a debug build does any of it.
#pragma once

#include "app/runtime/command_table.hpp"
#include "app/runtime/state_services.hpp"
#include "core/core_error.hpp"

namespace moxel::app {

struct MosaicState;

// Whether this program was built as a debug build (the MOXEL_DEBUG_BUILD option).
bool debug_build();

// The bodies of `is_debug_build`, `open_data_folder`, `data_folder_path` and `reset_library` as a
// debug build (`debug` true) or a release build has them; a release build holds only the latter.
struct DeveloperBodies {
  CommandBody is_debug_build;
  CommandBody open_data_folder;
  CommandBody data_folder_path;
  CommandBody reset_library;
};
DeveloperBodies developer_bodies(bool debug);

void add_developer_commands(CommandTable& table);

// Forgets every folder, photo record, face, name, tag, pick and setting, then the thumbnails,
// posters, face crops and mosaic made from them. The photo files and the downloaded models stay.
// The scan, the analysis queue and the mosaic job (`mosaic`, where the run has one) are stopped
// first; the catalogue is emptied in one transaction. Only a debug build holds it.
struct ForgottenLibrary {
  const LibraryService& library;
  const ScanService& scans;
  const DataFolders& folders;
  const AnalysisServices& models;
};
core::Status forget_library(const ForgottenLibrary& forgotten, MosaicState* mosaic);

}  // namespace moxel::app
