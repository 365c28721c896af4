// The system's secret store for the mail account's password: the Secret Service through
// libsecret, or a recording stand-in that keeps passwords in memory. A password is never written
// to the library database, a file of ours or a log.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/core_error.hpp"
#include "core/held_mutex.hpp"
#include "platform/standins.hpp"

namespace moxel::platform {

// Passwords are kept under the account's address lower-cased, so that "Ann@Mail.example" and
// "ann@mail.example" are one account. Every failure is the one `Invalid` sentence of the store.
class PasswordStore {
 public:
  virtual ~PasswordStore() = default;
  virtual core::Result<std::optional<std::string>> get(std::string_view user) const = 0;
  virtual core::Status set(std::string_view user, std::string_view password) const = 0;
  // A password that is not there counts as removed.
  virtual core::Status remove(std::string_view user) const = 0;
};

std::string password_store_user(std::string_view address);
core::CoreError password_store_error();

std::shared_ptr<PasswordStore> make_secret_service_password_store();

// Records each call with the user only, never the password.
class RecordingPasswordStore final : public PasswordStore {
 public:
  explicit RecordingPasswordStore(std::shared_ptr<StandinLog> log) : log_(std::move(log)) {}
  core::Result<std::optional<std::string>> get(std::string_view user) const override;
  core::Status set(std::string_view user, std::string_view password) const override;
  core::Status remove(std::string_view user) const override;

 private:
  std::shared_ptr<StandinLog> log_;
  mutable core::HeldMutex mutex_;
  mutable std::map<std::string, std::string> passwords_ MOXEL_GUARDED_BY(mutex_);
};

// The stand-in when MOXEL_STANDINS names "secrets", else the Secret Service.
std::shared_ptr<PasswordStore> make_password_store(std::shared_ptr<StandinLog> log);

}  // namespace moxel::platform
