#include "core/environment.hpp"

#include <algorithm>
#include <cstdlib>

#include "core/log.hpp"
#include "core/setting_keys.hpp"
#include "core/test_points.hpp"

extern char** environ;

namespace moxel::core {

namespace {

// What a test variable replaces: its own words, or the setting whose stand-in it is.
std::string effect_of(const EnvVariable& variable) {
  if (!variable.effect.empty()) return std::string(variable.effect);
  for (const SettingKey& key : kSettingKeys)
    if (key.test_variable != nullptr && key.test_variable->name == variable.name)
      return "replaces the setting " + std::string(key.key);
  return "replaces nothing the program declares";
}

// Whether the variable stands in for the address of an outside service: set, even empty, it is an
// address, and the start refuses one the program does not go to.
bool stands_in_for_an_address(const EnvVariable& variable) {
  for (const SettingKey& key : kSettingKeys)
    if (key.form == SettingForm::Address && key.test_variable != nullptr && key.test_variable->name == variable.name)
      return true;
  return false;
}

// The value with the user part of each address in it cut out ("http://u:secret@host/" is written
// "http://host/"): a password given in an address is as secret as one given on its own.
std::string without_user_parts(std::string_view value) {
  std::string out;
  std::size_t from = 0;
  for (std::size_t mark = value.find("://"); mark != std::string_view::npos; mark = value.find("://", mark + 3)) {
    const std::size_t host = mark + 3;
    const std::size_t end = std::min(value.find_first_of("/?#", host), value.size());
    const std::size_t at = value.substr(host, end - host).rfind('@');
    if (at == std::string_view::npos) continue;
    out.append(value.substr(from, host - from));
    from = host + at + 1;
    mark = from - 3;
  }
  out.append(value.substr(from));
  return out;
}

}  // namespace

std::optional<std::string> env_value(const EnvVariable& variable) {
  const std::string name(variable.name);
  const char* value = std::getenv(name.c_str());  // NOLINT(concurrency-mt-unsafe): the program never sets one
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> env_text(const EnvVariable& variable) {
  auto value = env_value(variable);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

EnvLookup process_environment() {
  return [](const EnvVariable& variable) { return env_text(variable); };
}

EnvLookup process_environment_as_set() {
  return [](const EnvVariable& variable) { return env_value(variable); };
}

std::vector<std::string> environment_entries() {
  std::vector<std::string> entries;
  for (char** at = environ; at != nullptr && *at != nullptr; ++at) entries.emplace_back(*at);
  return entries;
}

std::vector<std::string> test_variable_lines(std::span<const EnvVariable> variables, const EnvLookup& read) {
  std::vector<std::string> lines;
  for (const EnvVariable& variable : variables) {
    if (variable.use != EnvUse::Test) continue;
    const auto value = read(variable);
    if (!value) continue;
    std::string line = "[environment] " + std::string(variable.name);
    if (value->empty() && !variable.empty_is_a_value && !stands_in_for_an_address(variable)) {
      // Set by mistake, perhaps: the run goes on as if it were not set, and says so.
      lines.push_back(line + " is empty, which counts as unset");
      continue;
    }
    line += variable.secret ? std::string(" (its value not shown)") : "=" + without_user_parts(*value);
    if (variable.test_points_only && !test_points_built()) line += " does nothing: this build has no test points";
    else line += " " + effect_of(variable);
    lines.push_back(std::move(line));
  }
  return lines;
}

void log_test_variables() {
  for (const std::string& line : test_variable_lines(kEnvVariables, process_environment_as_set())) log_line(line);
}

}  // namespace moxel::core
