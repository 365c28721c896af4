/*
 * Stores and finds type-erased services under one mutex; try_emplace keeps the first of a type,
 * and lookups return a handle that shares ownership.
 */
#include "app/runtime/services.hpp"

namespace moxel::app {

void Services::provide_erased(std::type_index type, std::shared_ptr<void>&& service) {
  if (!service) return;
  core::MutexLock lock(services_mutex_);
  services_.try_emplace(type, std::move(service));
}

std::shared_ptr<void> Services::find_erased(std::type_index type) const {
  core::MutexLock lock(services_mutex_);
  auto it = services_.find(type);
  return it == services_.end() ? nullptr : it->second;
}

}  // namespace moxel::app
