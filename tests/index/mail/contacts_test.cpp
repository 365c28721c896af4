/*
 * Checks how contacts and the mail account are validated, tidied and stored in the library
 * database. Tests save through the save functions, then read back through the getters or count
 * rows with plain SQL to show that a refused save wrote nothing. Contacts are many rows, added
 * when no id is given and changed when one is; the mail account is one row that a second save
 * replaces. Errors are compared whole, so the exact sentence is part of the contract.
 */
#include <gtest/gtest.h>

#include "index/mail/contacts.hpp"
#include "index/mail/mail_account.hpp"
#include "library_fixture.hpp"

namespace moxel::index {
namespace {

using ContactsTest = testing::LibraryTest;

// Saves a contact that is expected to be accepted. A refusal is reported with EXPECT, since ASSERT
// cannot be used in a function that returns a value, and an empty Contact comes back so that the
// calling test runs on to its own checks.
Contact saved(const LibraryDb& db, const NewContact& contact) {
  auto stored = save_contact_db(db, contact);
  EXPECT_TRUE(stored.ok()) << (stored.ok() ? "" : stored.error().detail());
  return stored.ok() ? *stored : Contact{};
}

// The row saved first is what the last two cases clash with: nicknames are compared without case,
// so "Mum" and "  MUM " both meet "mum". The sentence quotes the nickname as the caller gave it,
// trimmed, and not as it is stored.
TEST_F(ContactsTest, RejectedInputGetsItsSentenceAndWritesNothing) {
  saved(db(), {std::nullopt, "mum", std::nullopt, "mum@example.com"});
  struct Case {
    NewContact contact;
    std::string sentence;
  };
  const std::string long_name(101, 'a');
  const Case cases[] = {
      {{std::nullopt, "   ", std::nullopt, "a@b.cd"}, "A nickname must be 1 to 40 characters."},
      {{std::nullopt, std::string(41, 'n'), std::nullopt, "a@b.cd"}, "A nickname must be 1 to 40 characters."},
      {{std::nullopt, "Ann, Bob", std::nullopt, "a@b.cd"},
       "A nickname cannot contain commas, semicolons, quotes, angle brackets or line breaks."},
      // The nickname is checked before the address.
      {{std::nullopt, "Ann;", std::nullopt, "not an address"},
       "A nickname cannot contain commas, semicolons, quotes, angle brackets or line breaks."},
      {{std::nullopt, "Ann", std::nullopt, "ann@example"}, "That email address is not valid."},
      {{std::nullopt, "Ann", long_name, "ann@example.com"}, "The name is too long or contains line breaks."},
      {{std::nullopt, "Ann", "Ann\nSmith", "ann@example.com"}, "The name is too long or contains line breaks."},
      {{std::nullopt, "Mum", std::nullopt, "m2@example.com"}, "There is already a contact called \"Mum\"."},
      {{std::nullopt, "  MUM ", std::nullopt, "m2@example.com"}, "There is already a contact called \"MUM\"."},
  };
  for (const auto& c : cases) {
    auto stored = save_contact_db(db(), c.contact);
    ASSERT_FALSE(stored.ok()) << c.contact.nickname;
    EXPECT_EQ(stored.error(), core::CoreError::invalid(c.sentence)) << c.contact.nickname;
  }
  EXPECT_EQ(value("SELECT COUNT(*) FROM contacts"), 1);
}

TEST_F(ContactsTest, StoresTrimmedFormsAndBlankNamesAsNull) {
  const Contact ann = saved(db(), {std::nullopt, "  Ann\t", "   ", " ann@example.com "});
  EXPECT_EQ(ann, (Contact{ann.id, "Ann", std::nullopt, "ann@example.com"}));
  const Contact bob = saved(db(), {std::nullopt, "Bob", "  Bob Smith ", "bob@example.com"});
  EXPECT_EQ(bob.name, "Bob Smith");
  EXPECT_NE(ann.id, bob.id);
  EXPECT_EQ(*contact_by_id(db(), bob.id), bob);
  // An id without a row is a success holding nothing, not an error.
  EXPECT_EQ(*contact_by_id(db(), 999), std::nullopt);
}

// The check for a taken nickname has to leave out the row being changed, or "mum" could not become
// "Mum". It still covers the other rows: Dad cannot take "MUM", and his row stays as it was.
TEST_F(ContactsTest, ChangingAContactMayChangeTheCaseOfItsOwnNickname) {
  const Contact mum = saved(db(), {std::nullopt, "mum", std::nullopt, "mum@example.com"});
  const Contact renamed = saved(db(), {mum.id, "Mum", "Mother", "mother@example.com"});
  EXPECT_EQ(renamed, (Contact{mum.id, "Mum", "Mother", "mother@example.com"}));
  EXPECT_EQ(value("SELECT COUNT(*) FROM contacts"), 1);

  const Contact dad = saved(db(), {std::nullopt, "Dad", std::nullopt, "dad@example.com"});
  auto clash = save_contact_db(db(), {dad.id, "MUM", std::nullopt, "dad@example.com"});
  ASSERT_FALSE(clash.ok());
  EXPECT_EQ(clash.error(), core::CoreError::invalid("There is already a contact called \"MUM\"."));
  EXPECT_EQ(*contact_by_id(db(), dad.id), dad);
}

// A save with an id must not fall back to adding a row, so id 42 in an empty table gives an error
// and the count stays 0.
TEST_F(ContactsTest, ChangingAContactThatIsGoneIsNotFound) {
  auto gone = save_contact_db(db(), {42, "Ann", std::nullopt, "ann@example.com"});
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error(), core::CoreError::not_found("contact"));
  EXPECT_EQ(value("SELECT COUNT(*) FROM contacts"), 0);
}

TEST_F(ContactsTest, ListIgnoresCaseAndDeleteOfAnUnknownIdSucceeds) {
  // The order of saving would leave carol first and a plain byte comparison would put "Bob" first,
  // so a sort that ignores case is needed to give the expected list.
  for (const char* nickname : {"carol", "Bob", "alice"})
    saved(db(), {std::nullopt, nickname, std::nullopt, std::string(nickname) + "@example.com"});
  const auto listed = list_contacts_db(db());
  ASSERT_TRUE(listed.ok());
  std::vector<std::string> order;
  for (const Contact& c : *listed) order.push_back(c.nickname);
  EXPECT_EQ(order, (std::vector<std::string>{"alice", "Bob", "carol"}));

  const std::int64_t bob = list_contacts_db(db())->at(1).id;
  EXPECT_TRUE(delete_contact_db(db(), bob).ok());
  // The second delete finds no row and still succeeds, so a caller may repeat it.
  EXPECT_TRUE(delete_contact_db(db(), bob).ok());
  EXPECT_EQ(list_contacts_db(db())->size(), 2u);
}

using MailAccountTest = testing::LibraryTest;

// An account that passes the checks. The cases below spoil one or two fields of a fresh copy, so
// the fault they name is the reason for the refusal.
MailAccount good_account() {
  return {"Ann", "ann@example.com", "gmail", "smtp.gmail.com", 587, MailSecurity::Starttls, 25};
}

TEST_F(MailAccountTest, NoAccountUntilOneIsSaved) {
  EXPECT_EQ(*get_mail_account_db(db()), std::nullopt);
  EXPECT_TRUE(delete_mail_account_db(db()).ok());
}

// Cases with two faults fix the order of the checks: address before port, name before port, port
// before size limit. Moving a check in save_mail_account_db can change which sentence comes back.
TEST_F(MailAccountTest, ChecksRunInOrderAndTheFirstFailureIsTheAnswer) {
  struct Case {
    const char* what;
    void (*change)(MailAccount&);
    std::string sentence;
  };
  const Case cases[] = {
      {"bad address", [](MailAccount& a) { a.email = "ann at example.com"; }, "That email address is not valid."},
      {"bad address and port",
       [](MailAccount& a) {
         a.email = "x";
         a.port = 0;
       },
       "That email address is not valid."},
      {"bad host", [](MailAccount& a) { a.host = "smtp_gmail.com"; }, "The mail server name is not valid."},
      {"host with a blank", [](MailAccount& a) { a.host = "smtp gmail.com"; }, "The mail server name is not valid."},
      {"long name", [](MailAccount& a) { a.display_name = std::string(101, 'x'); },
       "The name is too long or contains line breaks."},
      {"bad name and port",
       [](MailAccount& a) {
         a.display_name = "A\nB";
         a.port = 0;
       },
       "The name is too long or contains line breaks."},
      {"port 0", [](MailAccount& a) { a.port = 0; }, "The port must be between 1 and 65535."},
      {"port 0 and limit",
       [](MailAccount& a) {
         a.port = 0;
         a.limit_mb = 0;
       },
       "The port must be between 1 and 65535."},
      {"limit 0", [](MailAccount& a) { a.limit_mb = 0; }, "The size limit must be between 1 and 100 MB."},
      {"limit 101", [](MailAccount& a) { a.limit_mb = 101; }, "The size limit must be between 1 and 100 MB."},
      {"long provider", [](MailAccount& a) { a.provider = std::string(21, 'p'); },
       "The provider is too long or contains line breaks."},
  };
  for (const auto& c : cases) {
    MailAccount account = good_account();
    c.change(account);
    auto saved = save_mail_account_db(db(), account);
    ASSERT_FALSE(saved.ok()) << c.what;
    EXPECT_EQ(saved.error(), core::CoreError::invalid(c.sentence)) << c.what;
  }
  EXPECT_EQ(value("SELECT COUNT(*) FROM mail_account"), 0);
}

TEST_F(MailAccountTest, BoundaryValuesAreAccepted) {
  MailAccount account = good_account();
  // Both ends of each range are saved in turn: port 65535 and then 1, limit 100 and then 1. A
  // provider of 20 characters passes where 21 is refused above.
  account.port = 65535;
  account.limit_mb = 100;
  account.provider = std::string(20, 'p');
  ASSERT_TRUE(save_mail_account_db(db(), account).ok());
  account.port = 1;
  account.limit_mb = 1;
  account.provider = "";
  ASSERT_TRUE(save_mail_account_db(db(), account).ok());
  EXPECT_EQ(*get_mail_account_db(db()), account);
}

TEST_F(MailAccountTest, SavingTwiceKeepsOneRowOfTrimmedLowerCaseValues) {
  MailAccount first = good_account();
  ASSERT_TRUE(save_mail_account_db(db(), first).ok());
  // Differs from the first account in each field, so anything left over from the first save would
  // show. The blank name becomes none, and the host is lower-cased as well as trimmed.
  MailAccount second{"   ", " bob@example.com ", " other ", " SMTP.Example.COM ", 465, MailSecurity::Ssl, 10};
  ASSERT_TRUE(save_mail_account_db(db(), second).ok());
  EXPECT_EQ(value("SELECT COUNT(*) FROM mail_account"), 1);
  EXPECT_EQ(*get_mail_account_db(db()),
            (MailAccount{std::nullopt, "bob@example.com", "other", "smtp.example.com", 465, MailSecurity::Ssl, 10}));
  EXPECT_TRUE(delete_mail_account_db(db()).ok());
  EXPECT_EQ(*get_mail_account_db(db()), std::nullopt);
}

TEST_F(MailAccountTest, OnlyTheExactTextSslReadsAsSsl) {
  MailAccount account = good_account();
  account.security = MailSecurity::Ssl;
  ASSERT_TRUE(save_mail_account_db(db(), account).ok());
  EXPECT_EQ(value("SELECT security = 'ssl' FROM mail_account"), 1);
  const std::pair<const char*, MailSecurity> cases[] = {{"ssl", MailSecurity::Ssl},
                                                        {"SSL", MailSecurity::Starttls},
                                                        {"tls", MailSecurity::Starttls},
                                                        {"", MailSecurity::Starttls}};
  for (const auto& [stored, read] : cases) {
    // Written by SQL because a save takes the enum, not free text. Reading falls back to Starttls
    // for text it does not know, so "SSL" in capitals is not taken as Ssl.
    sql(std::string("UPDATE mail_account SET security = '") + stored + "'");
    EXPECT_EQ(get_mail_account_db(db())->value().security, read) << stored;
  }
}

}  // namespace
}  // namespace moxel::index
