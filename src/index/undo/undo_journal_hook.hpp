// The seam through which the undo journal attaches itself to every open of the library: the undo
// subsystem installs its installer once; the library runs it on the main connection at each open.
#pragma once

#include <functional>
#include <memory>

#include "core/core_error.hpp"

namespace moxel::index {

class Connection;

// The undo-recording state. Only the undo journal knows its fields; the library keeps and hands
// out the shared pointer.
struct UndoHistory;

using UndoJournalInstaller = std::function<core::Result<std::shared_ptr<UndoHistory>>(Connection& main)>;

// Replaces the process-wide installer (the undo journal's own by default); an empty function
// removes it.
void set_undo_journal_installer(UndoJournalInstaller installer);

// Runs the installer on the main connection; with none installed the library opens without an
// undo history (a null pointer).
core::Result<std::shared_ptr<UndoHistory>> install_undo_journal(Connection& main);

}  // namespace moxel::index
