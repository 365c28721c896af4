/*
 * Keeps one password per account, either in the desktop's Secret Service or in an in-memory map
 * that also logs each call. Both stores turn the user into the same key first, so a password set
 * under one spelling is found and removed under another. A look-up has three outcomes: the
 * password, an empty optional when nothing is stored, and an error when the service failed. The
 * factory at the end decides between the two stores when it is called.
 */
#include "platform/password_store.hpp"

#include <libsecret/secret.h>

#include "core/text.hpp"

namespace moxel::platform {

namespace {

const SecretSchema* mail_schema() {
  // Static, so the pointer stays valid after the return. The null name ends the attribute list.
  // With no flags set the schema's name takes part in matching, so renaming it would hide
  // passwords stored earlier.
  static const SecretSchema schema = {
      "org.moxel.Mail",
      SECRET_SCHEMA_NONE,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"user", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &schema;
}

// Part of what every look-up matches, not only a display text: changing it loses sight of the
// stored items.
constexpr const char* kService = "Moxel mail";

// Frees a GError; the error's own text is dropped, the user sees the store's one sentence.
bool failed(GError* error) {
  if (!error) return false;
  g_error_free(error);
  return true;
}

class SecretServicePasswordStore final : public PasswordStore {
 public:
  core::Result<std::optional<std::string>> get(std::string_view user) const override {
    const std::string key = password_store_user(user);
    GError* error = nullptr;
    gchar* found =
        secret_password_lookup_sync(mail_schema(), nullptr, &error, "service", kService, "user", key.c_str(), nullptr);
    // A failed look-up also returns null, so the error has to be checked before null can mean
    // "nothing stored".
    if (failed(error)) return password_store_error();
    if (!found) return std::optional<std::string>();
    std::optional<std::string> password(found);
    secret_password_free(found);
    return password;
  }
  core::Status set(std::string_view user, std::string_view password) const override {
    const std::string key = password_store_user(user);
    const std::string label = key + "." + kService;
    // libsecret reads up to a zero byte, which a string_view does not promise to have at its end.
    const std::string text(password);
    GError* error = nullptr;
    const gboolean stored =
        secret_password_store_sync(mail_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), text.c_str(), nullptr,
                                   &error, "service", kService, "user", key.c_str(), nullptr);
    if (failed(error) || !stored) return password_store_error();
    return {};
  }
  core::Status remove(std::string_view user) const override {
    const std::string key = password_store_user(user);
    GError* error = nullptr;
    // The returned flag is false when nothing matched; it is dropped, so only a real error fails
    // the call.
    secret_password_clear_sync(mail_schema(), nullptr, &error, "service", kService, "user", key.c_str(), nullptr);
    if (failed(error)) return password_store_error();
    return {};
  }
};

}  // namespace

std::string password_store_user(std::string_view address) { return core::to_lower_ascii(address); }

core::CoreError password_store_error() {
  return core::CoreError::invalid("Moxel could not use the system password store.");
}

std::shared_ptr<PasswordStore> make_secret_service_password_store() {
  return std::make_shared<SecretServicePasswordStore>();
}

core::Result<std::optional<std::string>> RecordingPasswordStore::get(std::string_view user) const {
  const std::string key = password_store_user(user);
  log_->record("secrets", "get", {key});
  core::MutexLock lock(mutex_);
  const auto it = passwords_.find(key);
  if (it == passwords_.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

core::Status RecordingPasswordStore::set(std::string_view user, std::string_view password) const {
  const std::string key = password_store_user(user);
  log_->record("secrets", "set", {key});
  core::MutexLock lock(mutex_);
  passwords_[key] = std::string(password);
  return {};
}

core::Status RecordingPasswordStore::remove(std::string_view user) const {
  const std::string key = password_store_user(user);
  log_->record("secrets", "delete", {key});
  core::MutexLock lock(mutex_);
  passwords_.erase(key);
  return {};
}

std::shared_ptr<PasswordStore> make_password_store(std::shared_ptr<StandinLog> log) {
  if (standin_chosen("secrets")) return std::make_shared<RecordingPasswordStore>(std::move(log));
  return make_secret_service_password_store();
}

}  // namespace moxel::platform
