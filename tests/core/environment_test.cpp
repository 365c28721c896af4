// The one list of the environment variables the program reads, its reads, and the start log's
// lines for the variables tests set.
#include "core/environment.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/setting_keys.hpp"
#include "core/test_points.hpp"
#include "support/environment.hpp"

namespace moxel::core {
namespace {

// An environment of these values, each as it is set, empty or not.
EnvLookup fake_env(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const EnvVariable& variable) -> std::optional<std::string> {
    auto found = values.find(std::string(variable.name));
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

TEST(EnvironmentTest, EachVariableIsListedOnceAndEachTestOneSaysWhatItReplaces) {
  std::set<std::string_view> names;
  for (const EnvVariable& variable : kEnvVariables) {
    SCOPED_TRACE(std::string(variable.name));
    EXPECT_TRUE(names.insert(variable.name).second) << "listed twice";
    EXPECT_EQ(variable.use == EnvUse::Test, variable.name.starts_with("MOXEL_"));
    if (variable.use == EnvUse::Desktop) {
      EXPECT_TRUE(variable.effect.empty());
    }
  }
  // Every stand-in of a setting is in the list, and is the only variable that replaces its key.
  for (const SettingKey& key : kSettingKeys) {
    if (key.test_variable == nullptr) continue;
    EXPECT_TRUE(names.contains(key.test_variable->name)) << key.key;
    EXPECT_TRUE(key.test_variable->effect.empty()) << key.key;
  }
  // And every test variable's line says what it replaces or does.
  for (const EnvVariable& variable : kEnvVariables) {
    if (variable.use != EnvUse::Test) continue;
    const auto lines = test_variable_lines(std::span(&variable, 1), fake_env({{std::string(variable.name), "x"}}));
    ASSERT_EQ(lines.size(), 1u) << variable.name;
    EXPECT_EQ(lines[0].find("replaces nothing"), std::string::npos) << lines[0];
  }
}

TEST(EnvironmentTest, TheStartLinesNameEachTestVariableSetAndWhatItReplaces) {
  const std::string points = test_points_built() ? " stops the program just before a file it writes below these "
                                                   "folders takes its name"
                                                 : " does nothing: this build has no test points";
  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"none set", {}, {}},
      {"the desktop's own are never said", {{"HOME", "/home/u"}, {"PATH", "/bin"}, {"XDG_RUNTIME_DIR", "/run/u"}}, {}},
      // An empty one counts as unset, and the log says so; an empty address is an address (the
      // start refuses it).
      {"an empty one",
       {{"MOXEL_ASK_URL", ""}, {"MOXEL_STANDINS", ""}},
       {"[environment] MOXEL_STANDINS is empty, which counts as unset",
        "[environment] MOXEL_ASK_URL= replaces the setting ask.url"}},
      {"but not one whose empty value means something",
       {{"MOXEL_STANDIN_MAIL_ROUTES", ""}},
       {"[environment] MOXEL_STANDIN_MAIL_ROUTES= replaces the routes the mail programs' stand-in answers as working "
        "(compose,draft)"}},
      {"a setting's stand-in",
       {{"MOXEL_ASK_URL", "http://127.0.0.1:9/ask"}},
       {"[environment] MOXEL_ASK_URL=http://127.0.0.1:9/ask replaces the setting ask.url"}},
      {"in the order of the list",
       {{"MOXEL_MODEL_TABLE", "/t/models.json"}, {"MOXEL_STANDINS", "all"}, {"MOXEL_DATA_DIR", "/d"}},
       {"[environment] MOXEL_DATA_DIR=/d replaces the default data folder (a --data-dir option goes before it)",
        "[environment] MOXEL_STANDINS=all replaces the desktop facilities it names (or all) with recording "
        "stand-ins",
        "[environment] MOXEL_MODEL_TABLE=/t/models.json replaces the setting models.table"}},
      {"a test point",
       {{"MOXEL_PAUSE_BEFORE_PUBLISHING", "/lib"}},
       {"[environment] MOXEL_PAUSE_BEFORE_PUBLISHING=/lib" + points}},
  };
  for (const Case& c : cases) EXPECT_EQ(test_variable_lines(kEnvVariables, fake_env(c.env)), c.lines) << c.what;
}

TEST(EnvironmentTest, ASecretsValueIsNeverWritten) {
  const EnvVariable secret{"MOXEL_SOME_KEY", EnvUse::Test, "replaces the key of the service", true};
  const EnvVariable desktop{"SOME_DESKTOP_TOKEN"};
  const std::vector<EnvVariable> list{secret, desktop};
  const auto lines = test_variable_lines(list, fake_env({{"MOXEL_SOME_KEY", "hunter2"}, {"SOME_DESKTOP_TOKEN", "t"}}));
  EXPECT_EQ(lines, std::vector<std::string>{
                       "[environment] MOXEL_SOME_KEY (its value not shown) replaces the key of the service"});
}

// A password written into an address is logged no more than a secret is: the address goes
// without its user part, the rest of the value as it is.
TEST(EnvironmentTest, AnAddressIsLoggedWithoutItsUserPart) {
  struct Case {
    const char* value;
    const char* logged;
  } cases[] = {
      {"http://u:secret@127.0.0.1:9/", "http://127.0.0.1:9/"},
      {"http://u@127.0.0.1:9/ask", "http://127.0.0.1:9/ask"},
      {"https://u:p%40ss@host:8/a@b", "https://host:8/a@b"},  // an "@" of the path stays
      {"http://a:b@c@host", "http://host"},
      {"http://u:secret@host?x=1", "http://host?x=1"},
      {"http://127.0.0.1:9/ask", "http://127.0.0.1:9/ask"},
      {"http://h/?next=http://u:p@other/", "http://h/?next=http://other/"},
      {"mailto-like u@host", "mailto-like u@host"},  // no address: nothing to cut
      {"", ""},
  };
  for (const Case& c : cases) {
    const auto lines = test_variable_lines(kEnvVariables, fake_env({{"MOXEL_ASK_URL", c.value}}));
    const std::string expected =
        std::string("[environment] MOXEL_ASK_URL=") + c.logged + " replaces the setting ask.url";
    EXPECT_EQ(lines, std::vector<std::string>{expected}) << c.value;
  }
}

TEST(EnvironmentTest, ReadsTellAnEmptyValueFromAMissingOne) {
  const EnvVariable variable{"MOXEL_ENVIRONMENT_TEST_VALUE", EnvUse::Test, "replaces nothing of the program"};
  struct Case {
    const char* set;
    std::optional<std::string> value, text;
  };
  const Case cases[] = {
      {nullptr, std::nullopt, std::nullopt},
      {"", "", std::nullopt},
      {"a b", "a b", "a b"},
  };
  for (const Case& c : cases) {
    test_support::set_environment("MOXEL_ENVIRONMENT_TEST_VALUE", c.set);
    EXPECT_EQ(env_value(variable), c.value) << (c.set ? c.set : "unset");
    EXPECT_EQ(env_text(variable), c.text) << (c.set ? c.set : "unset");
    EXPECT_EQ(process_environment()(variable), c.text) << (c.set ? c.set : "unset");
    const auto entries = environment_entries();
    const bool listed = std::find(entries.begin(), entries.end(),
                                  "MOXEL_ENVIRONMENT_TEST_VALUE=" + std::string(c.set ? c.set : "")) != entries.end();
    EXPECT_EQ(listed, c.set != nullptr) << (c.set ? c.set : "unset");
  }
  test_support::set_environment("MOXEL_ENVIRONMENT_TEST_VALUE", nullptr);
}

}  // namespace
}  // namespace moxel::core
