#include "app/runtime/settings.hpp"

#include "core/environment.hpp"
#include "index/settings.hpp"

namespace moxel::app {

std::string setting_text(const index::LibraryDb* library, const core::SettingKey& key) {
  if (key.test_variable != nullptr) {
    if (auto stand_in = core::env_text(*key.test_variable)) return *stand_in;
  }
  if (!library) return std::string(key.fallback);
  return index::setting_or(*library, key);
}

bool setting_on(const index::LibraryDb& library, const core::SettingKey& key) {
  const auto stored = index::stored_setting(library, key, "[settings]");
  return (stored ? *stored : std::string(key.fallback)) != "0";
}

}  // namespace moxel::app
