/*
 * Builds the OneDrive client from four library settings and a pair of seal and open functions, and
 * keeps it in a slot. Callers go through onedrive_client, which has make_onedrive_client read the
 * settings and choose the sealing when the slot is empty, and otherwise hands back the pointer
 * already there. Settings written after that do not reach the client in the slot.
 */
#include "app/share/onedrive_setup.hpp"
#include "app/runtime/state_services.hpp"

#include <mutex>
#include <string>
#include <string_view>

#include "core/log.hpp"
#include "app/runtime/settings.hpp"
#include "platform/sealing.hpp"

namespace moxel::app {

mail::OneDriveSettings onedrive_settings_from_library(const index::LibraryDb& library) {
  mail::OneDriveSettings settings;
  settings.identity = setting_text(&library, core::kOneDriveIdentity);
  settings.graph = setting_text(&library, core::kOneDriveGraph);
  settings.login_page = setting_text(&library, core::kOneDriveLoginPage);
  settings.client_id = setting_text(&library, core::kOneDriveClientId);
  return settings;
}

std::shared_ptr<mail::OneDriveClient> make_onedrive_client(const std::filesystem::path& data_dir,
                                                           const index::LibraryDb& library,
                                                           std::shared_ptr<const platform::PasswordStore> store) {
  // Without a secret store nothing is sealed, so no sign-in is kept beyond the access token.
  mail::TokenSeal seal{
      [](std::string_view) -> core::Result<std::string> { return core::CoreError::io("no secret store"); },
      [](std::string_view) -> core::Result<std::string> { return core::CoreError::io("no secret store"); }};
  if (store) {
    // Shared, because both functions below use this one Sealing object and it must live as long as
    // either of them.
    std::shared_ptr<platform::Sealing> sealing = platform::make_secret_store_sealing(std::move(store));
    seal = {[sealing](std::string_view clear) { return sealing->seal(clear); },
            [sealing](std::string_view sealed) { return sealing->open(sealed); }};
  }
  return std::make_shared<mail::OneDriveClient>(data_dir, onedrive_settings_from_library(library), std::move(seal));
}

std::shared_ptr<mail::OneDriveClient> onedrive_client(const LibraryService& library, const DataFolders& folders,
                                                      const PlatformFacilities& facilities, OneDriveSlot& onedrive) {
  // Held through the making as well as the check, so that two first callers cannot each build a
  // client with a token of its own.
  core::MutexLock lock(onedrive.client_mutex);
  auto& client = onedrive.client;
  // The store given on this call settles the sealing: if it is null now, the client keeps the
  // failing pair even when a later call brings a store.
  if (!client) client = make_onedrive_client(folders.data_dir, *library.library, facilities.password_store);
  return client;
}

}  // namespace moxel::app
