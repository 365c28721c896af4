/*
 * Opens single sessions, and pools of them, for a model file named within a folder.
 */
#include "analysis/session_pool.hpp"

namespace moxel::analysis {

core::Result<std::unique_ptr<ModelSession>> open_model_session(const std::filesystem::path& folder,
                                                               const std::string& file) {
  return ModelSession::open(folder / file);
}

core::Result<std::unique_ptr<SessionPool>> new_named_session_pool(const std::filesystem::path& folder,
                                                                  const std::string& file, std::size_t count) {
  // Captured by value: the pool keeps this loader and calls it again when add_sessions fills more
  // slots.
  return SessionPool::create([folder, file] { return open_model_session(folder, file); }, count);
}

}  // namespace moxel::analysis
