#include "index/undo/undo_journal_hook.hpp"

#include "core/held_mutex.hpp"
#include "index/undo/undo_journal.hpp"

namespace moxel::index {

namespace {

// The process-wide installer behind its lock, both made at first use.
struct InstallerSlot {
  core::HeldMutex mutex;
  // Until something else is set, every open installs the real journal.
  UndoJournalInstaller installer MOXEL_GUARDED_BY(mutex) = undo_journal_installer();
};

InstallerSlot& installer_slot() {
  static InstallerSlot slot;
  return slot;
}

}  // namespace

void set_undo_journal_installer(UndoJournalInstaller new_installer) {
  InstallerSlot& slot = installer_slot();
  core::MutexLock lock(slot.mutex);
  slot.installer = std::move(new_installer);
}

core::Result<std::shared_ptr<UndoHistory>> install_undo_journal(Connection& main) {
  InstallerSlot& slot = installer_slot();
  UndoJournalInstaller current;
  {
    core::MutexLock lock(slot.mutex);
    current = slot.installer;
  }
  if (!current) return std::shared_ptr<UndoHistory>();
  return current(main);
}

}  // namespace moxel::index
