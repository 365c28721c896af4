// The import's step of set-up.
#pragma once

#include "app/import/import_state.hpp"

namespace moxel::app {

// Sources whose folder is gone are forgotten, then Inbox folders of no source swept.
void tidy_import_sources(const ImportServices& state);

}  // namespace moxel::app
