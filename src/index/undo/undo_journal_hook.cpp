#include "index/undo/undo_journal_hook.hpp"

#include <mutex>

#include "index/undo/undo_journal.hpp"

namespace moxel::index {

namespace {

std::mutex installer_mutex;

UndoJournalInstaller& installer() {
  // Until something else is set, every open installs the real journal.
  static UndoJournalInstaller instance = undo_journal_installer();
  return instance;
}

}  // namespace

void set_undo_journal_installer(UndoJournalInstaller new_installer) {
  std::lock_guard lock(installer_mutex);
  installer() = std::move(new_installer);
}

core::Result<std::shared_ptr<UndoHistory>> install_undo_journal(Connection& main) {
  UndoJournalInstaller current;
  {
    std::lock_guard lock(installer_mutex);
    current = installer();
  }
  if (!current) return std::shared_ptr<UndoHistory>();
  return current(main);
}

}  // namespace moxel::index
