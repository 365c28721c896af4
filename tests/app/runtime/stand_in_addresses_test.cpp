// A test run's stand-in for an outside service's address either names an address the program goes
// to or stops the start with a sentence naming the variable: a refused one never gives way to the
// setting's default, which is the real service.
#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>
#include <string_view>

#include "app/runtime/settings.hpp"
#include "core/environment.hpp"
#include "core/setting_keys.hpp"

namespace moxel::app {
namespace {

// A look-up where only `variable` is set, to `value`.
core::EnvLookup only(const core::EnvVariable& variable, std::string value) {
  return [&variable, value = std::move(value)](const core::EnvVariable& asked) -> std::optional<std::string> {
    if (asked.name == variable.name) return value;
    return std::nullopt;
  };
}

TEST(StandInAddresses, ARefusedAddressStopsTheStartNamingItsVariable) {
  const char* const refused[] = {
      "http://localhostx:8123/v1/ask",
      "http://127.0.0.2:8123/v1/ask",
      "ftp://localhost/v1/ask",
      "http://localhost@elsewhere.example/",
      "http://questions.example/v1/ask",
      "localhost:8123",
      "http://localhost:80x/v1/ask",
      "\xff\xfe",
      // Set but empty, and ports no address has.
      "",
      "http://127.0.0.1:99999/",
      "http://localhost:65536/v1/ask",
      "http://localhost:0/v1/ask",
      "https://questions.example:99999/v1/ask",
      "https://",
  };
  const char* const accepted[] = {"http://localhost:8123/v1/ask", " http://127.0.0.1/v1/ask ",
                                  "https://questions.example/v1/ask", "http://127.0.0.1:65535/v1/ask",
                                  "https://questions.example:8443/v1/ask"};
  int address_variables = 0;
  for (const core::SettingKey& key : core::kSettingKeys) {
    if (key.test_variable == nullptr || key.form != core::SettingForm::Address) continue;
    ++address_variables;
    const core::EnvVariable& variable = *key.test_variable;
    for (const char* value : refused) {
      SCOPED_TRACE(std::string(variable.name) + "=" + value);
      const auto sentence = refused_stand_in(only(variable, value));
      ASSERT_TRUE(sentence.has_value());
      EXPECT_NE(sentence->find(variable.name), std::string::npos) << *sentence;
      EXPECT_EQ(sentence->find(key.fallback), std::string::npos) << *sentence;
    }
    for (const char* value : accepted) {
      EXPECT_EQ(refused_stand_in(only(variable, value)), std::nullopt) << variable.name << "=" << value;
    }
  }
  EXPECT_GT(address_variables, 0);
  EXPECT_EQ(refused_stand_in([](const core::EnvVariable&) { return std::nullopt; }), std::nullopt);
}

// A variable whose name says it holds an address stands in for an address setting, so the start's
// check covers it; one read on its own elsewhere would escape it.
TEST(StandInAddresses, EveryAddressVariableIsTheStandInOfAnAddressSetting) {
  for (const core::EnvVariable& variable : core::kEnvVariables) {
    std::string upper(variable.name);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const bool names_an_address = upper.find("URL") != std::string::npos ||
                                  upper.find("ADDRESS") != std::string::npos ||
                                  upper.find("HOST") != std::string::npos || upper.find("SERVER") != std::string::npos;
    if (variable.use != core::EnvUse::Test || !names_an_address) continue;
    bool stands_in = false;
    for (const core::SettingKey& key : core::kSettingKeys) {
      stands_in |= key.test_variable != nullptr && key.test_variable->name == variable.name &&
                   key.form == core::SettingForm::Address;
    }
    EXPECT_TRUE(stands_in) << variable.name << " is read without the start's check of addresses";
  }
}

}  // namespace
}  // namespace moxel::app
