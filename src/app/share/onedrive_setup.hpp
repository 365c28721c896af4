// The one OneDrive client of the program, its addresses read from the library's settings
// (`onedrive.identity`, `onedrive.graph`, `onedrive.login_page`, `onedrive.client_id`; the real
// services when unset) and its token file sealed under a key in the secret store.
#pragma once

#include <filesystem>
#include <memory>

#include "app/shell/app_state.hpp"
#include "index/library_db.hpp"
#include "mail/onedrive_client.hpp"
#include "platform/password_store.hpp"

namespace moxel::app {

mail::OneDriveSettings onedrive_settings_from_library(const index::LibraryDb& library);

std::shared_ptr<mail::OneDriveClient> make_onedrive_client(const std::filesystem::path& data_dir,
                                                           const index::LibraryDb& library,
                                                           std::shared_ptr<const platform::PasswordStore> store);

// The client of the state's data folder, made on first use and kept for the life of the process:
// its cached access token is the one process-wide token.
std::shared_ptr<mail::OneDriveClient> onedrive_client(const AppState& state);

}  // namespace moxel::app
