// The settings the features read from the library's settings table, each declared once here with
// its key. An outside service's address is a setting whose default is the real service; a test
// run, which starts on a fresh data folder, names its stand-in in the environment instead, through
// the variable declared beside the key. Nothing else reads those variables.
#pragma once

#include <string>
#include <string_view>

#include "index/library_db.hpp"

namespace moxel::app {

struct SettingKey {
  std::string_view key;
  std::string_view test_variable = {};  // empty: no test stand-in
};

// Outside services and what stands in for them.
inline constexpr SettingKey kAskAddress{"ask.url", "MOXEL_ASK_URL"};
inline constexpr SettingKey kMailCertificates{"mail.ca_file", "MOXEL_MAIL_CA_FILE"};  // the only ones trusted
inline constexpr SettingKey kModelTable{"models.table", "MOXEL_MODEL_TABLE"};
inline constexpr SettingKey kTileServer{"geo.tile_server"};
inline constexpr SettingKey kGeocoder{"geo.geocoder"};
inline constexpr SettingKey kEncyclopedia{"geo.encyclopedia"};
inline constexpr SettingKey kOneDriveIdentity{"onedrive.identity"};
inline constexpr SettingKey kOneDriveGraph{"onedrive.graph"};
inline constexpr SettingKey kOneDriveLoginPage{"onedrive.login_page"};
inline constexpr SettingKey kOneDriveClientId{"onedrive.client_id"};

// The features' own settings.
inline constexpr SettingKey kWorkEffort{"work.effort"};
inline constexpr SettingKey kAnalysisTags{"analysis.tags"};
inline constexpr SettingKey kAnalysisFaces{"analysis.faces"};
inline constexpr SettingKey kCollageSettings{"collage"};
inline constexpr SettingKey kMosaicSettings{"mosaic"};
inline constexpr SettingKey kMosaicBuilt{"mosaic_built"};
inline constexpr SettingKey kMasterLastRun{"master_last_run"};

// The test stand-in where the environment names one, else the stored text where it is set and not
// empty, else `fallback`. `library` may be null (a command answered before set-up): then only the
// stand-in or the fallback.
std::string setting_text(const index::LibraryDb* library, const SettingKey& key, std::string fallback);

}  // namespace moxel::app
