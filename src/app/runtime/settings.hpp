// The features' reader of the settings of core/setting_keys.hpp: a test run's stand-in where the
// environment names one, else what the library stores, else the key's default. Nothing else reads
// the stand-ins' variables.
#pragma once

#include <optional>
#include <string>

#include "core/setting_keys.hpp"
#include "index/library_db.hpp"

namespace moxel::app {

// The test stand-in where the environment names one, else the stored text where it is set and not
// empty, else the key's default. `library` may be null (a command answered before set-up): then
// only the stand-in or the default.
std::string setting_text(const index::LibraryDb* library, const core::SettingKey& key);

// The sentence that stops a start whose environment sets the stand-in of an address setting to an
// address this program does not go to, naming the variable; none when each one set is accepted.
// `env` gives a variable's value as it is set: an empty one is set, and no address. A refused
// stand-in is never replaced by the setting's default, which is the real service.
std::optional<std::string> refused_stand_in(const core::EnvLookup& env);

// A switch: on unless stored as "0"; nothing stored, or a failed read, is the key's default.
bool setting_on(const index::LibraryDb& library, const core::SettingKey& key);

}  // namespace moxel::app
