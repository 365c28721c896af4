#include "app/runtime/settings.hpp"

#include <cstdlib>

#include "index/settings.hpp"

namespace moxel::app {

std::string setting_text(const index::LibraryDb* library, const core::SettingKey& key) {
  if (!key.test_variable.empty()) {
    const std::string variable(key.test_variable);
    if (const char* stand_in = std::getenv(variable.c_str()); stand_in && *stand_in) return stand_in;
  }
  if (!library) return std::string(key.fallback);
  return index::setting_or(*library, key);
}

bool setting_on(const index::LibraryDb& library, const core::SettingKey& key) {
  const auto stored = index::stored_setting(library, key, "[settings]");
  return (stored ? *stored : std::string(key.fallback)) != "0";
}

}  // namespace moxel::app
