// The user's small address book for sending photos by e-mail, in the `contacts` table. Input is
// checked and trimmed before it is stored; a rejected input is an `Invalid` error whose detail is
// the sentence for the user.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/core_error.hpp"
#include "core/json_record.hpp"
#include "index/library_db.hpp"

namespace moxel::index {

struct Contact {
  std::int64_t id = 0;
  std::string nickname;  // unique regardless of the case of ASCII letters
  std::optional<std::string> name;
  std::string email;
  friend bool operator==(const Contact&, const Contact&) = default;

  static constexpr std::string_view json_name = "Contact";
  static constexpr auto json_fields() {
    using R = Contact;
    return std::tuple{core::json_field("id", &R::id), core::json_field("nickname", &R::nickname),
                      core::json_field("name", &R::name), core::json_field("email", &R::email)};
  }
};

// What the user typed for a new contact (no id) or a change of one (its id).
struct NewContact {
  std::optional<std::int64_t> id;
  std::string nickname;
  std::optional<std::string> name;
  std::string email;
  friend bool operator==(const NewContact&, const NewContact&) = default;

  static constexpr std::string_view json_name = "NewContact";
  static constexpr bool json_sparse = true;
  static constexpr auto json_fields() {
    using R = NewContact;
    return std::tuple{core::json_field("id", &R::id), core::json_field("name", &R::name),
                      core::json_field("nickname", &R::nickname), core::json_field("email", &R::email)};
  }
};

// By nickname, case ignored.
core::Result<std::vector<Contact>> list_contacts_db(const LibraryDb& db);
core::Result<std::optional<Contact>> contact_by_id(const LibraryDb& db, std::int64_t id);
// Checks, trims and stores; returns the stored row. A nickname another contact already has is
// refused with its own sentence; a change of a contact that is gone is `NotFound`.
core::Result<Contact> save_contact_db(const LibraryDb& db, const NewContact& contact);
// Deleting an id that does not exist succeeds.
core::Status delete_contact_db(const LibraryDb& db, std::int64_t id);

}  // namespace moxel::index
