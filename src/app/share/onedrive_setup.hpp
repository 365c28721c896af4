// The one OneDrive client of the program, its addresses read from the library's settings
// (`onedrive.identity`, `onedrive.graph`, `onedrive.login_page`, `onedrive.client_id`; the real
// services when unset) and its token file sealed under a key in the secret store.
#pragma once

#include "core/held_mutex.hpp"

#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>

#include "app/runtime/state_services.hpp"
#include "index/library_db.hpp"
#include "mail/onedrive_client.hpp"
#include "platform/password_store.hpp"

namespace moxel::app {

mail::OneDriveSettings onedrive_settings_from_library(const index::LibraryDb& library);

std::shared_ptr<mail::OneDriveClient> make_onedrive_client(const std::filesystem::path& data_dir,
                                                           const index::LibraryDb& library,
                                                           std::shared_ptr<const platform::PasswordStore> store);

// The OneDrive service: the run's one client once made, so that its cached access token is the
// run's one token.
struct OneDriveSlot {
  static constexpr std::string_view kServiceKey = "onedrive";

  core::HeldMutex client_mutex;
  std::shared_ptr<mail::OneDriveClient> client MOXEL_GUARDED_BY(client_mutex);
};

// The client of the state's data folder, made on first use (so that the addresses are read from
// settings written by then) and kept in the service.
std::shared_ptr<mail::OneDriveClient> onedrive_client(const LibraryService& library, const DataFolders& folders,
                                                      const PlatformFacilities& facilities, OneDriveSlot& onedrive);

}  // namespace moxel::app
