/*
 * Loads, replaces and deletes the one row of `mail_account`, which the statements here address as
 * id 1. A save checks the fields first and takes the connection only once they have passed, so a
 * refused account leaves the stored one alone. A load does not repeat those checks: it only makes
 * sure the numbers fit their fields and maps the security text back to the enum.
 */
#include "index/mail/mail_account.hpp"

#include <limits>

#include "core/text.hpp"
#include "core/text_checks.hpp"

namespace moxel::index {

namespace {

// The fixed id makes a second save collide with the first row and replace it. The row is written
// whole, so a column left out here would fall back to its default on every save.
constexpr std::string_view kSaveSql =
    "INSERT OR REPLACE INTO mail_account (id, display_name, email, provider, host, port, security, limit_mb)\n"
    "                 VALUES (1, ?1, ?2, ?3, ?4, ?5, ?6, ?7)";

// Only the exact text "ssl" is SSL; anything else stored reads as STARTTLS.
MailSecurity security_from_text(std::string_view text) {
  return text == "ssl" ? MailSecurity::Ssl : MailSecurity::Starttls;
}

std::string_view security_text(MailSecurity security) { return security == MailSecurity::Ssl ? "ssl" : "starttls"; }

// A stored number outside the field's range is read as a database fault, not cut to size.
template <class T>
core::Result<T> read_unsigned(const Statement& stmt, int column, const char* what) {
  // The comparison is made in 64 bits, before the value is narrowed: a stored port of 70000 is an
  // error here, where a bare cast to 16 bits would give 4464.
  MOXEL_ASSIGN_OR_RETURN(auto value, stmt.read_i64(column));
  if (value < 0 || static_cast<std::uint64_t>(value) > std::numeric_limits<T>::max())
    return core::db_error(std::string("mail_account.") + what + " is out of range: " + std::to_string(value));
  return static_cast<T>(value);
}

}  // namespace

core::Result<std::optional<MailAccount>> get_mail_account_db(const LibraryDb& db) {
  ConnectionGuard guard(db);
  MOXEL_ASSIGN_OR_RETURN(
      auto stmt,
      guard->prepare_cached(
          "SELECT display_name, email, provider, host, port, security, limit_mb FROM mail_account WHERE id = 1"));
  MOXEL_ASSIGN_OR_RETURN(auto row, stmt->step());
  // No row means that no account is stored, which is a normal answer and not an error.
  if (!row) return std::optional<MailAccount>();
  MailAccount account;
  // The numbers passed to the reads are places in the SELECT list, counted from 0; a column added
  // in the middle shifts those after it.
  MOXEL_ASSIGN_OR_RETURN(account.display_name, stmt->read_opt_text(0));
  MOXEL_ASSIGN_OR_RETURN(account.email, stmt->read_text(1));
  MOXEL_ASSIGN_OR_RETURN(account.provider, stmt->read_text(2));
  MOXEL_ASSIGN_OR_RETURN(account.host, stmt->read_text(3));
  MOXEL_ASSIGN_OR_RETURN(account.port, read_unsigned<std::uint16_t>(*stmt, 4, "port"));
  MOXEL_ASSIGN_OR_RETURN(auto security, stmt->read_text(5));
  account.security = security_from_text(security);
  MOXEL_ASSIGN_OR_RETURN(account.limit_mb, read_unsigned<std::uint32_t>(*stmt, 6, "limit_mb"));
  return std::optional<MailAccount>(std::move(account));
}

core::Status save_mail_account_db(const LibraryDb& db, const MailAccount& account) {
  MOXEL_ASSIGN_OR_RETURN(auto email, core::validate_email(account.email));
  MOXEL_ASSIGN_OR_RETURN(auto host, core::validate_mail_server(account.host));
  std::optional<std::string> display_name;
  // A display name of blanks only leaves the optional empty, so it is stored as NULL.
  if (account.display_name && !core::trim_unicode_space(*account.display_name).empty()) {
    MOXEL_ASSIGN_OR_RETURN(display_name, core::check_single_line(*account.display_name, 100, "name"));
  }
  // The 16-bit type already keeps the port at 65535 or below, so 0 is the one value left to
  // refuse.
  if (account.port == 0) return core::CoreError::invalid("The port must be between 1 and 65535.");
  if (account.limit_mb < 1 || account.limit_mb > 100)
    return core::CoreError::invalid("The size limit must be between 1 and 100 MB.");
  MOXEL_ASSIGN_OR_RETURN(auto provider, core::check_single_line(account.provider, 20, "provider"));

  ConnectionGuard guard(db);
  return run_sql(guard.connection(), kSaveSql,
                 {display_name, email, provider, host, static_cast<int>(account.port), security_text(account.security),
                  static_cast<long long>(account.limit_mb)});
}

core::Status delete_mail_account_db(const LibraryDb& db) {
  ConnectionGuard guard(db);
  return run_sql(guard.connection(), "DELETE FROM mail_account WHERE id = 1");
}

}  // namespace moxel::index
