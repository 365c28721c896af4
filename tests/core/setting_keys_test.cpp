// The registry of settings keys holds together: one declaration per key and per stand-in, and each
// default fits the form its key declares.
#include "core/setting_keys.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace moxel::core {
namespace {

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

TEST(SettingKeysTest, EachKeyAndStandInIsDeclaredOnceAndItsDefaultFitsItsForm) {
  std::set<std::string_view> keys, variables;
  for (const SettingKey& setting : kSettingKeys) {
    SCOPED_TRACE(std::string(setting.key));
    EXPECT_TRUE(keys.insert(setting.key).second) << "declared twice";
    // The SQL of a setting's subquery spells the key out, so a key is lower case, digits, '_' and '.'.
    ASSERT_FALSE(setting.key.empty());
    for (char c : setting.key) {
      EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.');
    }
    if (setting.test_variable != nullptr) {
      EXPECT_TRUE(variables.insert(setting.test_variable->name).second) << "stand-in declared twice";
      EXPECT_EQ(setting.test_variable->use, EnvUse::Test);
      EXPECT_TRUE(setting.test_variable->name.starts_with("MOXEL_"));
    }
    if (setting.fallback.empty()) continue;
    switch (setting.form) {
      case SettingForm::Flag:
        EXPECT_TRUE(setting.fallback == "0" || setting.fallback == "1") << setting.fallback;
        break;
      case SettingForm::Number: EXPECT_TRUE(all_digits(setting.fallback)) << setting.fallback; break;
      case SettingForm::Address: EXPECT_TRUE(setting.fallback.starts_with("https://")) << setting.fallback; break;
      default: break;
    }
  }
  // Every outside address has a default: the real service.
  for (const SettingKey& setting : kSettingKeys) {
    if (setting.form == SettingForm::Address) {
      EXPECT_FALSE(setting.fallback.empty()) << setting.key;
    }
  }
}

}  // namespace
}  // namespace moxel::core
