#include "app/runtime/settings.hpp"

#include <cstdlib>

#include "index/settings.hpp"

namespace moxel::app {

std::string setting_text(const index::LibraryDb* library, const SettingKey& key, std::string fallback) {
  if (!key.test_variable.empty()) {
    const std::string variable(key.test_variable);
    if (const char* stand_in = std::getenv(variable.c_str()); stand_in && *stand_in) return stand_in;
  }
  if (!library) return fallback;
  return index::setting_or(*library, key.key, std::move(fallback));
}

}  // namespace moxel::app
