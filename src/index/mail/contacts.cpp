/*
 * Reads and writes the rows of the `contacts` table, with every operation taking its own
 * ConnectionGuard. The reads share one SELECT and differ only in the tail added to it. A save
 * checks nickname, e-mail and name before it takes the guard, so a refused input leaves the table
 * as it was. It then updates or inserts, depending on whether an id was given, and answers with
 * the row read back from the table rather than with the input.
 */
#include "index/mail/contacts.hpp"

#include <sqlite3.h>

#include "core/text.hpp"
#include "core/text_checks.hpp"
#include "core/shown_value.hpp"

namespace moxel::index {

namespace {

// The columns stand in the order of the types query_contacts lists; change both together.
constexpr std::string_view kContactColumns = "SELECT id, nickname, name, email FROM contacts";

// Every row of kContactColumns followed by `tail`.
core::Result<std::vector<Contact>> query_contacts(Connection& conn, std::string_view tail,
                                                  std::initializer_list<SqlValue> values = {}) {
  return query_rows_as<Contact, std::int64_t, std::string, std::optional<std::string>, std::string>(
      conn, std::string(kContactColumns) + std::string(tail), values);
}

// A name of blanks only is stored as no name.
core::Result<std::optional<std::string>> checked_name(const std::optional<std::string>& name) {
  if (!name || core::trim_unicode_space(*name).empty()) return std::optional<std::string>();
  MOXEL_ASSIGN_OR_RETURN(auto line, core::check_single_line(*name, 100, "name"));
  return std::optional<std::string>(std::move(line));
}

bool is_constraint_failure(const Connection& conn) {
  // The low byte of an extended code is its primary code: SQLITE_CONSTRAINT_UNIQUE, 2067, gives
  // 19, SQLITE_CONSTRAINT. The connection reports on its latest call only, so ask before running
  // another statement on it.
  return (sqlite3_extended_errcode(conn.raw()) & 0xff) == SQLITE_CONSTRAINT;
}

}  // namespace

core::Result<std::vector<Contact>> list_contacts_db(const LibraryDb& db) {
  ConnectionGuard guard(db);
  return query_contacts(guard.connection(), " ORDER BY nickname COLLATE NOCASE");
}

core::Result<std::optional<Contact>> contact_by_id(const LibraryDb& db, std::int64_t id) {
  ConnectionGuard guard(db);
  MOXEL_ASSIGN_OR_RETURN(auto contacts, query_contacts(guard.connection(), " WHERE id = ?1", {id}));
  if (contacts.empty()) return std::optional<Contact>();
  return std::optional<Contact>(std::move(contacts.front()));
}

core::Result<Contact> save_contact_db(const LibraryDb& db, const NewContact& contact) {
  MOXEL_ASSIGN_OR_RETURN(auto nickname, core::validate_nickname(contact.nickname));
  MOXEL_ASSIGN_OR_RETURN(auto email, core::validate_email(contact.email));
  MOXEL_ASSIGN_OR_RETURN(auto name, checked_name(contact.name));

  std::int64_t id = 0;
  {
    ConnectionGuard guard(db);
    Connection& conn = guard.connection();
    auto done = contact.id ? conn.execute("UPDATE contacts SET nickname = ?1, name = ?2, email = ?3 WHERE id = ?4",
                                          {nickname, name, email, *contact.id})
                           : conn.execute("INSERT INTO contacts (nickname, name, email) VALUES (?1, ?2, ?3)",
                                          {nickname, name, email});
    if (!done.ok()) {
      if (is_constraint_failure(conn))
        return core::CoreError::invalid("There is already a contact called \"" + core::shown_value(nickname) + "\".");
      return std::move(done).error();
    }
    // Read while the guard is still held: another insert on this connection would change the last
    // row id.
    id = contact.id ? *contact.id : conn.last_insert_rowid();
  }
  // The lock is taken again for the read-back; another operation may run in between.
  MOXEL_ASSIGN_OR_RETURN(auto stored, contact_by_id(db, id));
  // An UPDATE whose id matches no row succeeds and changes nothing, so a contact that is gone
  // shows up only here.
  if (!stored) return core::CoreError::not_found("contact");
  return std::move(*stored);
}

core::Status delete_contact_db(const LibraryDb& db, std::int64_t id) {
  ConnectionGuard guard(db);
  MOXEL_RETURN_IF_ERROR(guard->execute("DELETE FROM contacts WHERE id = ?1", {id}));
  return {};
}

}  // namespace moxel::index
