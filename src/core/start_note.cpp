/*
 * Keeps one optional sentence behind a mutex; the getter returns a copy, which the caller can use
 * without the lock.
 */
#include "core/start_note.hpp"

#include "core/held_mutex.hpp"

namespace moxel::core {

namespace {

HeldMutex note_mutex;
std::optional<std::string> note MOXEL_GUARDED_BY(note_mutex);

}  // namespace

void set_start_note(std::optional<std::string> text) {
  MutexLock lock(note_mutex);
  note = std::move(text);
}

std::optional<std::string> start_note() {
  MutexLock lock(note_mutex);
  return note;
}

}  // namespace moxel::core
