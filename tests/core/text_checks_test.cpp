/*
 * Checks the rules for text a user types: email addresses, nicknames, mail server names and
 * single-line fields. Each validator returns either the text to keep, with outer white space
 * removed, or an error whose user message is compared word for word. The tables sit close to the
 * limits, so a changed rule shows up as one failing row.
 */
#include <gtest/gtest.h>

#include "core/text_checks.hpp"

namespace moxel::core {
namespace {

// One sentence serves for every refused address, whichever rule it broke.
constexpr const char* kBadEmail = "That email address is not valid.";

std::string repeat(const std::string& piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(ValidateEmail, AcceptsAndRefuses) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  // The domain has 60 + 1 + 60 + 1 + 60 + 4 = 186 characters, so "a@" and the domain make 188,
  // which is accepted.
  const std::string long_domain = repeat("a", 60) + "." + repeat("b", 60) + "." + repeat("c", 60) + ".com";
  const Case cases[] = {
      {"  Ann.Lee@Example.org \t", "Ann.Lee@Example.org"},
      {"a+b%c_d@ex.com", "a+b%c_d@ex.com"},
      {".a..b.@ex.com", ".a..b.@ex.com"},
      {"an n@ex.com", std::nullopt},
      {"a@.ex.com", std::nullopt},
      {"a@ex.com.", std::nullopt},
      {"a@ex..com", std::nullopt},
      {"a@excom", std::nullopt},
      {"a@ex+1.com", std::nullopt},
      {"a@ex_1.com", std::nullopt},
      {"a@-ex.com", std::nullopt},
      {"a@ex.com-", std::nullopt},
      {"a@b@ex.com", std::nullopt},
      {"noatsign.com", std::nullopt},
      {"@ex.com", std::nullopt},
      {"", std::nullopt},
      {"jos\xc3\xa9@ex.com", std::nullopt},
      {"a@ex\xc3\xa9.com", std::nullopt},
      {repeat("a", 64) + "@ex.com", repeat("a", 64) + "@ex.com"},
      {repeat("a", 65) + "@ex.com", std::nullopt},
      {"a@" + long_domain, "a@" + long_domain},
      {repeat("a", 60) + "@" + repeat("b", 190) + ".com", std::nullopt},  // 255 characters
  };
  for (const auto& c : cases) {
    auto r = validate_email(c.in);
    if (c.out) {
      // The assertion has to come before *r, since a refused address holds no value to read.
      ASSERT_TRUE(r.ok()) << c.in;
      EXPECT_EQ(*r, *c.out);
    } else {
      ASSERT_FALSE(r.ok()) << c.in;
      EXPECT_EQ(user_message(r.error()), kBadEmail);
      // The technical form of the error equals the user's sentence: no prefix is added to it.
      EXPECT_EQ(error_display(r.error()), kBadEmail);
    }
  }
}

TEST(ValidateNickname, LengthFirstThenCharacters) {
  const std::string kLength = "A nickname must be 1 to 40 characters.";
  const std::string kChars = "A nickname cannot contain commas, semicolons, quotes, angle brackets or line breaks.";
  struct Case {
    std::string in;
    std::string expected;  // the stored nickname, or the sentence
    bool ok;
  };
  // Trimming comes before counting, and characters are counted: 40 times "é" is 80 bytes and
  // passes. Forty letters and a comma break both rules, and the length sentence wins. A tab is
  // dropped at the ends but refused inside.
  const Case cases[] = {
      {" \tMum\t ", "Mum", true},
      {repeat("\xc3\xa9", 40), repeat("\xc3\xa9", 40), true},
      {repeat("\xc3\xa9", 41), kLength, false},
      {"   ", kLength, false},
      {repeat("a", 40) + ",", kLength, false},
      {"Big\tBrother", kChars, false},
      {"a,b", kChars, false},
      {"a;b", kChars, false},
      {"<a>", kChars, false},
      {"say \"hi\"", kChars, false},
      {"a\xc2\x85"
       "b",
       kChars, false},  // U+0085 is a control character
  };
  for (const auto& c : cases) {
    auto r = validate_nickname(c.in);
    ASSERT_EQ(r.ok(), c.ok) << c.in;
    EXPECT_EQ(r.ok() ? *r : user_message(r.error()), c.expected) << c.in;
  }
}

TEST(ValidateMailServer, LowerCasesAndRefuses) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  // Unlike the domain of an email address, a server name may end in a dot or a hyphen; the dot is
  // kept in the result.
  const Case cases[] = {
      {" SMTP.Gmail.COM ", "smtp.gmail.com"},
      {"mail-1.example.", "mail-1.example."},
      {"host-", "host-"},
      {"smtp_mail.com", std::nullopt},
      {"smtp mail.com", std::nullopt},
      {".smtp.com", std::nullopt},
      {"-smtp.com", std::nullopt},
      {"smtp..com", std::nullopt},
      {"", std::nullopt},
      {repeat("a", 254), std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = validate_mail_server(c.in);
    if (c.out) {
      ASSERT_TRUE(r.ok()) << c.in;
      EXPECT_EQ(*r, *c.out);
    } else {
      ASSERT_FALSE(r.ok()) << c.in;
      EXPECT_EQ(user_message(r.error()), "The mail server name is not valid.");
    }
  }
}

TEST(CheckSingleLine, LimitsAndLineBreaks) {
  // The limit itself is allowed: 20 characters pass a limit of 20, and 21 do not.
  EXPECT_EQ(*check_single_line(repeat("p", 20), 20, "provider"), repeat("p", 20));
  EXPECT_EQ(user_message(check_single_line(repeat("p", 21), 20, "provider").error()),
            "The provider is too long or contains line breaks.");
  // Seven characters are far below 100, so the inner line break alone causes the refusal. The
  // label passed in becomes part of the sentence.
  EXPECT_EQ(user_message(check_single_line("Ann\nLee", 100, "name").error()),
            "The name is too long or contains line breaks.");
  // Line breaks at the ends are trimmed away before the check looks for any.
  EXPECT_EQ(*check_single_line("  \n Ann Lee \r\n", 100, "name"), "Ann Lee");
  // A blank text is a valid empty result here, whereas a blank nickname is refused.
  EXPECT_EQ(*check_single_line("   ", 100, "subject"), "");
  EXPECT_EQ(*check_single_line(repeat("\xc3\xa9", 200), 200, "subject"), repeat("\xc3\xa9", 200));
}

}  // namespace
}  // namespace moxel::core
