// The one OneDrive client of the program, its addresses read from the library's settings
// (`onedrive.identity`, `onedrive.graph`, `onedrive.login_page`, `onedrive.client_id`; the real
// services when unset) and its token file sealed under a key in the secret store.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>

#include "app/shell/app_state.hpp"
#include "index/library_db.hpp"
#include "mail/onedrive_client.hpp"
#include "platform/password_store.hpp"

namespace moxel::app {

mail::OneDriveSettings onedrive_settings_from_library(const index::LibraryDb& library);

std::shared_ptr<mail::OneDriveClient> make_onedrive_client(const std::filesystem::path& data_dir,
                                                           const index::LibraryDb& library,
                                                           std::shared_ptr<const platform::PasswordStore> store);

// Where the state keeps its client once made.
struct OneDriveSlot {
  std::mutex client_mutex;  // guards client
  std::shared_ptr<mail::OneDriveClient> client;
};

// The client of the state's data folder, made on first use (so that the addresses are read from
// settings written by then) and kept in the state.
std::shared_ptr<mail::OneDriveClient> onedrive_client(const AppState& state);

}  // namespace moxel::app
