// The one outgoing mail account, the single row of `mail_account`. Its password is not kept here
// but in the credential store.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/core_error.hpp"
#include "core/json_record.hpp"
#include "index/library_db.hpp"

namespace moxel::index {

enum class MailSecurity : std::uint8_t { Starttls = 0, Ssl = 1 };

struct MailAccount {
  std::optional<std::string> display_name;
  std::string email;
  std::string provider;  // as the front end names it; may be empty
  std::string host;      // lower case
  std::uint16_t port = 0;
  MailSecurity security = MailSecurity::Starttls;
  std::uint32_t limit_mb = 0;  // units of 1,048,576 bytes
  friend bool operator==(const MailAccount&, const MailAccount&) = default;

  // The password is never part of it. The keys (and the array form) follow the order the front end
  // and the tools hand them in, which is not the order of the members.
  static constexpr std::string_view json_name = "MailAccount";
  static constexpr auto json_fields() {
    using R = MailAccount;
    return std::tuple{core::json_field("email", &R::email),
                      core::json_field("provider", &R::provider),
                      core::json_field("security", &R::security),
                      core::json_field("host", &R::host),
                      core::json_field("port", &R::port),
                      core::json_field("limit_mb", &R::limit_mb),
                      core::json_field("display_name", &R::display_name)};
  }
};

// None when no account is stored.
core::Result<std::optional<MailAccount>> get_mail_account_db(const LibraryDb& db);
// Checks and trims every field, then replaces the stored account whole.
core::Status save_mail_account_db(const LibraryDb& db, const MailAccount& account);
core::Status delete_mail_account_db(const LibraryDb& db);

}  // namespace moxel::index
