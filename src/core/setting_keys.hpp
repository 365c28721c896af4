// Every key of the library's settings table, each declared once here with the form of its value
// and what a missing or empty value stands for. The settings functions of the library take these,
// never a bare string, so a key has one spelling and one default wherever it is read.
//
// An outside service's address is a setting whose default is the real service; a test run, which
// starts on a fresh data folder, names its stand-in in the environment instead, through the
// variable (core/environment.hpp) named beside the key. Only the app's settings reader looks at
// those variables.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "core/environment.hpp"

namespace moxel::core {

enum class SettingForm : std::uint8_t {
  Text = 0,
  Flag = 1,     // "1" on, "0" off
  Number = 2,   // decimal digits
  Json = 3,     // a JSON document
  Path = 4,     // a file or folder
  Address = 5,  // an http(s) address
};

struct SettingKey {
  std::string_view key;
  SettingForm form = SettingForm::Text;
  std::string_view fallback = {};              // what a missing or empty value stands for
  const EnvVariable* test_variable = nullptr;  // none: no test stand-in
};

// Outside services and what stands in for them.
inline constexpr SettingKey kAskAddress{"ask.url", SettingForm::Address, "https://ask.moxel.app/v1/ask", &kEnvAskUrl};
// The only certificates a mail server is trusted by; none: the system's.
inline constexpr SettingKey kMailCertificates{"mail.ca_file", SettingForm::Path, "", &kEnvMailCaFile};
// A table that replaces the built-in model lists; none: the built-in ones.
inline constexpr SettingKey kModelTable{"models.table", SettingForm::Path, "", &kEnvModelTable};
// The ONNX Runtime library to open; none: the copy beside the program.
inline constexpr SettingKey kOnnxRuntimeLibrary{"analysis.onnxruntime", SettingForm::Path, "", &kEnvOnnxRuntimeLibrary};
inline constexpr SettingKey kTileServer{"geo.tile_server", SettingForm::Address, "https://tile.openstreetmap.org"};
inline constexpr SettingKey kGeocoder{"geo.geocoder", SettingForm::Address, "https://nominatim.openstreetmap.org"};
inline constexpr SettingKey kEncyclopedia{"geo.encyclopedia", SettingForm::Address, "https://{lang}.wikipedia.org"};
inline constexpr SettingKey kOneDriveIdentity{"onedrive.identity", SettingForm::Address,
                                              "https://login.microsoftonline.com/consumers/oauth2/v2.0"};
inline constexpr SettingKey kOneDriveGraph{"onedrive.graph", SettingForm::Address, "https://graph.microsoft.com/v1.0"};
inline constexpr SettingKey kOneDriveLoginPage{"onedrive.login_page", SettingForm::Address,
                                               "https://www.microsoft.com/link"};
inline constexpr SettingKey kOneDriveClientId{"onedrive.client_id", SettingForm::Text,
                                              "00000000-0000-0000-0000-000000000000"};

// The features' own settings.
inline constexpr SettingKey kWorkEffort{"work.effort", SettingForm::Number};  // none: the preset of the machine
inline constexpr SettingKey kAnalysisTags{"analysis.tags", SettingForm::Flag, "1"};
inline constexpr SettingKey kAnalysisFaces{"analysis.faces", SettingForm::Flag, "1"};
inline constexpr SettingKey kCollageSettings{"collage", SettingForm::Json};
inline constexpr SettingKey kMosaicSettings{"mosaic", SettingForm::Json};
inline constexpr SettingKey kMosaicBuilt{"mosaic_built", SettingForm::Json};
inline constexpr SettingKey kMasterLastRun{"master_last_run", SettingForm::Json};
inline constexpr SettingKey kMasterFolder{"master_folder", SettingForm::Path};
inline constexpr SettingKey kMasterSubfolder{"master_subfolder", SettingForm::Path};
inline constexpr SettingKey kMasterCopiesChecked{"master_copies_checked", SettingForm::Flag, "0"};
inline constexpr SettingKey kDateRules{"date_rules", SettingForm::Json};
// What the desktop, lock screen and screen saver showed before Moxel changed them, and the daily
// photo's last choice.
inline constexpr SettingKey kDesktopBefore{"desktop_before"};
inline constexpr SettingKey kLockBefore{"lock_before"};
inline constexpr SettingKey kScreenSaverBefore{"screen_saver_before"};
inline constexpr SettingKey kLockAppliedSlideshow{"lock_applied_slideshow", SettingForm::Number};
inline constexpr SettingKey kDailyPhotoLast{"daily_photo_last"};
// "1" while the last slideshow_apply found a daily-desktop slideshow.
inline constexpr SettingKey kDailyDesktopApplied{"daily_desktop_applied", SettingForm::Flag, "0"};

// The photo whose copy was on its way to the Trash when a removal of duplicates last ran; none
// once the move has answered.
inline constexpr SettingKey kTrashMoveUnderWay{"trash_move_under_way", SettingForm::Number};

// All of them, for the checks that hold the registry together.
inline constexpr std::array kSettingKeys{
    kAskAddress,          kMailCertificates,     kModelTable,
    kOnnxRuntimeLibrary,  kTileServer,           kGeocoder,
    kEncyclopedia,        kOneDriveIdentity,     kOneDriveGraph,
    kOneDriveLoginPage,   kOneDriveClientId,     kWorkEffort,
    kAnalysisTags,        kAnalysisFaces,        kCollageSettings,
    kMosaicSettings,      kMosaicBuilt,          kMasterLastRun,
    kMasterFolder,        kMasterSubfolder,      kMasterCopiesChecked,
    kDateRules,           kDesktopBefore,        kLockBefore,
    kScreenSaverBefore,   kLockAppliedSlideshow, kDailyPhotoLast,
    kDailyDesktopApplied, kTrashMoveUnderWay,
};

}  // namespace moxel::core
