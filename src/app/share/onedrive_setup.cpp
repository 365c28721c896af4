#include "app/share/onedrive_setup.hpp"

#include <mutex>
#include <string>
#include <string_view>

#include "core/log.hpp"
#include "index/settings.hpp"
#include "platform/sealing.hpp"

namespace moxel::app {

mail::OneDriveSettings onedrive_settings_from_library(const index::LibraryDb& library) {
  mail::OneDriveSettings settings;
  settings.identity = index::setting_or(library, "onedrive.identity", settings.identity);
  settings.graph = index::setting_or(library, "onedrive.graph", settings.graph);
  settings.login_page = index::setting_or(library, "onedrive.login_page", settings.login_page);
  settings.client_id = index::setting_or(library, "onedrive.client_id", settings.client_id);
  return settings;
}

std::shared_ptr<mail::OneDriveClient> make_onedrive_client(const std::filesystem::path& data_dir,
                                                           const index::LibraryDb& library,
                                                           std::shared_ptr<const platform::PasswordStore> store) {
  // Without a secret store nothing is sealed, so no sign-in is kept beyond the access token.
  mail::TokenSeal seal{[](std::string_view) -> core::Result<std::string> { return core::CoreError::io("no secret store"); },
                       [](std::string_view) -> core::Result<std::string> { return core::CoreError::io("no secret store"); }};
  if (store) {
    std::shared_ptr<platform::Sealing> sealing = platform::make_secret_store_sealing(std::move(store));
    seal = {[sealing](std::string_view clear) { return sealing->seal(clear); },
            [sealing](std::string_view sealed) { return sealing->open(sealed); }};
  }
  return std::make_shared<mail::OneDriveClient>(data_dir, onedrive_settings_from_library(library), std::move(seal));
}

std::shared_ptr<OneDriveSlot> AppState::make_onedrive_slot() { return std::make_shared<OneDriveSlot>(); }

std::shared_ptr<mail::OneDriveClient> onedrive_client(const AppState& state) {
  std::lock_guard lock(state.onedrive->client_mutex);
  auto& client = state.onedrive->client;
  if (!client) client = make_onedrive_client(state.data_dir, *state.library, state.password_store);
  return client;
}

}  // namespace moxel::app
