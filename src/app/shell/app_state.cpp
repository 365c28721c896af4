/*
 * Keeps the first non-null state stored, under a mutex; later ones are ignored, and readers get
 * null until then.
 */
#include "app/shell/app_state.hpp"

namespace moxel::app {

void AppStateSlot::store_app_state(std::shared_ptr<const AppState> state) {
  std::lock_guard lock(state_mutex_);
  if (!state_) state_ = std::move(state);
}

std::shared_ptr<const AppState> AppStateSlot::app_state() const {
  std::lock_guard lock(state_mutex_);
  return state_;
}

}  // namespace moxel::app
