#include "index/mail/contacts.hpp"

#include <sqlite3.h>

#include "core/text.hpp"
#include "core/text_checks.hpp"

namespace moxel::index {

namespace {

constexpr std::string_view kContactColumns = "SELECT id, nickname, name, email FROM contacts";

core::Result<Contact> map_contact(const Statement& stmt) {
  auto id = stmt.read_i64(0);
  if (!id.ok()) return std::move(id).error();
  auto nickname = stmt.read_text(1);
  if (!nickname.ok()) return std::move(nickname).error();
  auto name = stmt.read_opt_text(2);
  if (!name.ok()) return std::move(name).error();
  auto email = stmt.read_text(3);
  if (!email.ok()) return std::move(email).error();
  return Contact{*id, std::move(*nickname), std::move(*name), std::move(*email)};
}

// A name of blanks only is stored as no name.
core::Result<std::optional<std::string>> checked_name(const std::optional<std::string>& name) {
  if (!name || core::trim_unicode_space(*name).empty()) return std::optional<std::string>();
  auto line = core::check_single_line(*name, 100, "name");
  if (!line.ok()) return std::move(line).error();
  return std::optional<std::string>(std::move(*line));
}

bool is_constraint_failure(const Connection& conn) {
  return (sqlite3_extended_errcode(conn.raw()) & 0xff) == SQLITE_CONSTRAINT;
}

}  // namespace

core::Result<std::vector<Contact>> list_contacts_db(const LibraryDb& db) {
  auto guard = db.lock();
  auto stmt = guard->prepare(std::string(kContactColumns) + " ORDER BY nickname COLLATE NOCASE");
  if (!stmt.ok()) return std::move(stmt).error();
  return collect_rows<Contact>(*stmt, map_contact);
}

core::Result<std::optional<Contact>> contact_by_id(const LibraryDb& db, std::int64_t id) {
  auto guard = db.lock();
  auto stmt = guard->prepare(std::string(kContactColumns) + " WHERE id = ?1");
  if (!stmt.ok()) return std::move(stmt).error();
  MOXEL_RETURN_IF_ERROR(stmt->bind_values({id}));
  auto row = stmt->step();
  if (!row.ok()) return std::move(row).error();
  if (!*row) return std::optional<Contact>();
  auto contact = map_contact(*stmt);
  if (!contact.ok()) return std::move(contact).error();
  return std::optional<Contact>(std::move(*contact));
}

core::Result<Contact> save_contact_db(const LibraryDb& db, const NewContact& contact) {
  auto nickname = core::validate_nickname(contact.nickname);
  if (!nickname.ok()) return std::move(nickname).error();
  auto email = core::validate_email(contact.email);
  if (!email.ok()) return std::move(email).error();
  auto name = checked_name(contact.name);
  if (!name.ok()) return std::move(name).error();

  std::int64_t id = 0;
  {
    auto guard = db.lock();
    Connection& conn = guard.connection();
    auto done = contact.id
                    ? conn.execute("UPDATE contacts SET nickname = ?1, name = ?2, email = ?3 WHERE id = ?4",
                                   {*nickname, *name, *email, *contact.id})
                    : conn.execute("INSERT INTO contacts (nickname, name, email) VALUES (?1, ?2, ?3)",
                                   {*nickname, *name, *email});
    if (!done.ok()) {
      if (is_constraint_failure(conn))
        return core::CoreError::invalid("There is already a contact called \"" + *nickname + "\".");
      return std::move(done).error();
    }
    id = contact.id ? *contact.id : conn.last_insert_rowid();
  }
  // The lock is taken again for the read-back; another operation may run in between.
  auto stored = contact_by_id(db, id);
  if (!stored.ok()) return std::move(stored).error();
  if (!*stored) return core::CoreError::not_found("contact");
  return std::move(**stored);
}

core::Status delete_contact_db(const LibraryDb& db, std::int64_t id) {
  auto guard = db.lock();
  auto done = guard->execute("DELETE FROM contacts WHERE id = ?1", {id});
  if (!done.ok()) return std::move(done).error();
  return {};
}

}  // namespace moxel::index
