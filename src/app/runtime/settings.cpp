#include "app/runtime/settings.hpp"

#include "core/environment.hpp"
#include "core/http_client.hpp"
#include "index/settings.hpp"

namespace moxel::app {

std::string setting_text(const index::LibraryDb* library, const core::SettingKey& key) {
  if (key.test_variable != nullptr) {
    if (auto stand_in = core::env_text(*key.test_variable)) return *stand_in;
  }
  if (!library) return std::string(key.fallback);
  return index::setting_or(*library, key);
}

std::optional<std::string> refused_stand_in(const core::EnvLookup& env) {
  for (const core::SettingKey& key : core::kSettingKeys) {
    if (key.test_variable == nullptr || key.form != core::SettingForm::Address) continue;
    const auto value = env(*key.test_variable);
    // Unset and accepted addresses are passed over, so the sentence names the first refused
    // variable in table order.
    if (!value || core::accept_service_address(*value)) continue;
    const std::string name(key.test_variable->name);
    std::string sentence = "Moxel cannot start: " + name;
    sentence += " is set to an address Moxel does not go to (it takes an https address, or a plain http one to ";
    sentence += "localhost or 127.0.0.1). Correct ";
    sentence += name;
    sentence += " or unset it.";
    return sentence;
  }
  return std::nullopt;
}

bool setting_on(const index::LibraryDb& library, const core::SettingKey& key) {
  const auto stored = index::stored_setting(library, key, "[settings]");
  // Only the exact text "0" means off, for the default as well; "false" would read as on.
  return (stored ? *stored : std::string(key.fallback)) != "0";
}

}  // namespace moxel::app
