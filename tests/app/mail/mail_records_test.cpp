/*
 * Holds the mail, contact and sharing records to their exact JSON, and the two percent encoders to
 * the characters they keep. Reading is tested through helpers that give either the record or the
 * sentence of the refusal, so the wording of an error and which error comes first are part of what
 * is fixed. Records are read in two forms, an object with keys and an array with one place per
 * field. Writing is compared as whole text, which makes key order and number format count. The
 * tests share no state; the request cases all start from one valid text and change a single key.
 */
#include "app/mail/mail_records.hpp"

#include <nlohmann/json.hpp>

#include "app/mail/percent_encoding.hpp"
#include "record_test_support.hpp"

namespace moxel::app {
namespace {

using core::to_json;
using namespace record_testing;

// Valid as it stands, with optional keys such as "order" and "search" left out, so whatever a
// changed copy is refused for comes from the change.
constexpr const char* kRequest =
    R"({"indexes":[2,0,2],"to":[{"contact_id":4},{"email":"a@b.c"}],"subject":"Hi","message":"See","size":"medium"})";

// An empty value removes the key, while the text "null" sets it to JSON null; the two are
// different cases for the reader. The value is parsed as JSON, so a string needs its own quotes,
// as in R"("Small")". A key that kRequest lacks is added at the end.
std::string request_with(std::string_view key, std::optional<std::string_view> value) {
  auto json = nlohmann::ordered_json::parse(kRequest);
  if (value) {
    json[std::string(key)] = nlohmann::ordered_json::parse(*value);
  } else {
    json.erase(std::string(key));
  }
  return json.dump();
}

TEST(MailRecords, SendEmailRequestReads) {
  const SendEmailRequest request = read_ok<SendEmailRequest>(kRequest);
  // Reading keeps the order and the repeated 2; folding repeats together is not the reader's work.
  EXPECT_EQ(request.indexes, (std::vector<std::int64_t>{2, 0, 2}));
  EXPECT_EQ(request.order, std::nullopt);
  EXPECT_EQ(request.search, std::nullopt);
  EXPECT_EQ(request.size, SizeChoice::Medium);
  ASSERT_EQ(request.to.size(), 2u);
  EXPECT_EQ(request.to[0], (RecipientRef{4, std::nullopt}));

  // The same request by place: the positions first, eight optional fields as null, then
  // recipients, subject, message and size, 13 in all. An optional field cannot be skipped here, as
  // that would move the ones after it.
  const char* array13 = R"([[2,0,2],null,null,null,null,null,null,null,null,[{"contact_id":4},{"email":"a@b.c"}],)"
                        R"("Hi","See","medium"])";
  EXPECT_EQ(read_ok<SendEmailRequest>(array13), request);
  // The tools hand ids in the object form; the positions may then be left out.
  EXPECT_EQ(read_ok<SendEmailRequest>(request_with("ids", "[7,9]")).ids, (std::vector<std::int64_t>{7, 9}));
  auto by_ids = nlohmann::ordered_json::parse(request_with("ids", "[7]"));
  by_ids.erase("indexes");
  EXPECT_TRUE(read_ok<SendEmailRequest>(by_ids.dump()).indexes.empty());
  // Leaving out the positions is allowed only when ids are given; without either, it is `indexes`
  // that is reported.
  EXPECT_EQ(read_outcome<SendEmailRequest>(request_with("indexes", std::nullopt)), "missing field `indexes`");
  EXPECT_EQ(read_outcome<SendEmailRequest>(R"({"subject":"s"})"), "missing field `indexes`");
  // An optional key set to null reads the same as one left out.
  EXPECT_EQ(read_ok<SendEmailRequest>(request_with("search", "null")), request);

  for (const char* key : {"to", "subject", "message", "size"}) {
    EXPECT_EQ(read_outcome<SendEmailRequest>(request_with(key, std::nullopt)),
              "missing field `" + std::string(key) + "`");
  }
  struct Case {
    const char* key;
    const char* value;
    const char* outcome;
  };
  // Each row changes one key of the valid request. A size may also be an object with the choice as
  // its single key and null inside, so {"medium":null} reads and {"medium":1} does not. Numbers
  // are checked for type only: -1 passes as a position, while 2.0 is refused although it is whole.
  // A recipient written as {} reads with both fields empty, but as an array it must have both
  // places, so [1] is refused and [1,null] is not.
  const Case cases[] = {
      {"size", R"("Small")", "unknown variant `Small`, expected one of `small`, `medium`, `original`"},
      {"size", R"({"medium":null})", "ok"},
      {"size", R"({"medium":1})", "invalid type: integer `1`, expected unit"},
      {"size", R"({})", "invalid value: map, expected map with a single key"},
      {"size", "2", "invalid type: integer `2`, expected string or map"},
      {"indexes", "[2.0]", "invalid type: floating point `2.0`, expected i64"},
      {"indexes", "[-1]", "ok"},
      {"indexes", "null", "invalid type: null, expected a sequence"},
      {"to", "[[]]", "invalid length 0, expected struct RecipientRef with 2 elements"},
      {"to", "[[1]]", "invalid length 1, expected struct RecipientRef with 2 elements"},
      {"to", "[[1,null]]", "ok"},
      {"to", "[{}]", "ok"},
      {"to", R"(["a@b.c"])", R"(invalid type: string "a@b.c", expected struct RecipientRef)"},
      {"order", R"("Newest")", "unknown variant `Newest`, expected `newest` or `oldest`"},
      {"kind", R"("photos")", "unknown variant `photos`, expected `photo` or `video`"},
      {"bounds", "[1,2,3]", "invalid length 3, expected struct Bounds with 4 elements"},
      {"folder_id", R"("3")", R"(invalid type: string "3", expected i64)"},
      {"search", "1", "invalid type: integer `1`, expected a boolean"},
      {"subject", "null", "invalid type: null, expected a string"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(read_outcome<SendEmailRequest>(request_with(c.key, c.value)), c.outcome) << c.key;
  // One place too few and one too many give different sentences, each naming the length found, 12
  // and 14. In the third row the ninth null falls on the recipients, which may be empty but not
  // null. With ids given, `indexes` is no longer asked for, so the next missing key, `to`, is
  // named.
  expect_reads<SendEmailRequest>({
      {R"([[],null,null,null,null,null,null,null,null,[],"s","m"])",
       "invalid length 12, expected struct SendEmailRequest with 13 elements"},
      {R"([[],null,null,null,null,null,null,null,null,[],"s","m","small",null])",
       "invalid length 14, expected fewer elements in array"},
      {R"([[],null,null,null,null,null,null,null,null,null,"s","m","small"])",
       "invalid type: null, expected a sequence"},
      {"[]", "invalid length 0, expected struct SendEmailRequest with 13 elements"},
      {"{}", "missing field `indexes`"},
      {R"({"ids":[1]})", "missing field `to`"},
      {"5", "invalid type: integer `5`, expected struct SendEmailRequest"},
  });
  const RecipientRef numbered = read_ok<RecipientRef>("[7,null]");
  EXPECT_EQ(numbered, (RecipientRef{7, std::nullopt}));
}

TEST(MailRecords, AccountAndContactReads) {
  // The numbers sit just past their ranges: 65536 is one more than a u16 holds and 4294967296 one
  // more than a u32. The rows with growing objects show that the first missing key is reported in
  // written order, `security` before `host`, even though the keys of the object may come in
  // another order. Only the display name may be absent from an object; in an array its place must
  // still be there, as null.
  expect_reads<MailAccount>({
      {R"({"email":"a@b.c","provider":"gmail","host":"smtp.gmail.com","port":587,"security":"starttls",)"
       R"("limit_mb":25})",
       "ok"},
      {R"(["a@b.c","other","ssl","h",465,10,null])", "ok"},
      {R"(["c@d.co","p","starttls","h.x.com",587,20,"Disp"])", "ok"},
      {R"(["a@b.c","other","ssl","h",465,10])", "invalid length 6, expected struct MailAccount with 7 elements"},
      {R"(["a@b.c","other","ssl","h",465,10,null,1])", "invalid length 8, expected fewer elements in array"},
      {R"(["a@b.c","other","ssl","h",65536,10,null])", "invalid value: integer `65536`, expected u16"},
      {R"(["a@b.c","other","ssl","h",-1,10,null])", "invalid value: integer `-1`, expected u16"},
      {R"(["a@b.c","other","ssl","h",465,4294967296,null])", "invalid value: integer `4294967296`, expected u32"},
      {R"(["a@b.c","other","tls","h",465,10,null])", "unknown variant `tls`, expected `starttls` or `ssl`"},
      {R"(["a@b.c","other","ssl","h",465,10,20])", "invalid type: integer `20`, expected a string"},
      {R"({})", "missing field `email`"},
      {R"({"email":"a"})", "missing field `provider`"},
      {R"({"email":"a","provider":"p"})", "missing field `security`"},
      {R"({"email":"a","provider":"p","security":"ssl"})", "missing field `host`"},
      {R"({"email":"a","provider":"p","security":"ssl","host":"h"})", "missing field `port`"},
      {R"({"email":"a","provider":"p","host":"h","port":1,"security":"ssl"})", "missing field `limit_mb`"},
      {"true", "invalid type: boolean `true`, expected struct MailAccount"},
  });
  // The array form reads each position as the key of that place in the written record.
  EXPECT_EQ(read_ok<MailAccount>(R"(["c@d.co","p","starttls","h.x.com",587,20,"Disp"])"),
            (MailAccount{"Disp", "c@d.co", "p", "h.x.com", 587, MailSecurity::Starttls, 20}));
  // An empty display name is written as null and not dropped, and the written text must read back
  // to an equal record.
  const MailAccount account = read_ok<MailAccount>(R"(["a@b.c","other","ssl","h",465,10,null])");
  EXPECT_EQ(to_json(account),
            R"({"email":"a@b.c","provider":"other","security":"ssl","host":"h","port":465,"limit_mb":10,)"
            R"("display_name":null})");
  EXPECT_EQ(read_ok<MailAccount>(to_json(account)), account);

  // In an object the id and the full name may be left out; in an array all four places are needed,
  // so three elements are refused even though the two required texts are among them.
  expect_reads<NewContact>({
      {R"({"nickname":"mum","email":"m@x.y"})", "ok"},
      {R"([3,"Mum Smith","mum","m@x.y"])", "ok"},
      {R"([null,"Full Name","mum","m@x.y"])", "ok"},
      {R"([3,"mum","Mum"])", "invalid length 3, expected struct NewContact with 4 elements"},
      {R"({})", "missing field `nickname`"},
      {R"({"nickname":"mum"})", "missing field `email`"},
      {R"({"id":1.5,"nickname":"mum","email":"m"})", "invalid type: floating point `1.5`, expected i64"},
      {"[]", "invalid length 0, expected struct NewContact with 4 elements"},
      {"null", "invalid type: null, expected struct NewContact"},
  });
  // The struct holds the nickname before the full name, the reverse of the array form. Both are
  // text, so a mix-up would read without an error; only comparing distinct values, as here and
  // below, shows it.
  EXPECT_EQ(read_ok<NewContact>(R"({"nickname":"mum","email":"m@x.y"})"),
            (NewContact{std::nullopt, "mum", std::nullopt, "m@x.y"}));
  // The array form gives the full name before the nickname.
  EXPECT_EQ(read_ok<NewContact>(R"([null,"Full Name","mum","m@x.y"])"),
            (NewContact{std::nullopt, "mum", std::string("Full Name"), "m@x.y"}));
}

TEST(MailRecords, Writes) {
  struct Case {
    std::string json;
    const char* expected;
  };
  // Empty optionals are written as null, never left out. A speed of 0 appears as 0.0 because the
  // field is a floating-point number, while the byte counts stay whole. The reply's body is itself
  // JSON but is written as a string, so its quotes come out escaped.
  const Case cases[] = {
      {to_json(MailAccountState{std::nullopt, false}), R"({"account":null,"has_password":false})"},
      {to_json(MailAccountState{MailAccount{"Ann", "a@b.c", "gmail", "smtp.gmail.com", 587, MailSecurity::Starttls, 25},
                                true}),
       R"({"account":{"email":"a@b.c","provider":"gmail","security":"starttls","host":"smtp.gmail.com","port":587,)"
       R"("limit_mb":25,"display_name":"Ann"},"has_password":true})"},
      {to_json(std::vector<MailProvider>{{"other", "Other", "", 587, MailSecurity::Starttls, 20, "Ask."}}),
       R"([{"id":"other","label":"Other","host":"","port":587,"limit_mb":20,"hint":"Ask.","security":"starttls"}])"},
      {to_json(Contact{1, "mum", std::nullopt, "m@x.y"}), R"({"id":1,"nickname":"mum","name":null,"email":"m@x.y"})"},
      {to_json(std::vector<Contact>{}), "[]"},
      {to_json(OneDriveAccount{"Ann", "a@b.c", 1, 2, 3, 4}),
       R"({"name":"Ann","email":"a@b.c","used":1,"total":2,"shared_items":3,"shared_bytes":4})"},
      {to_json(OneDriveCode{"ABC-123", "https://microsoft.com/devicelogin"}),
       R"({"code":"ABC-123","url":"https://microsoft.com/devicelogin"})"},
      {to_json(ShareLinkProgress{"uploading", "a.jpg", 500000, 1000000, 0.5}),
       R"({"phase":"uploading","file":"a.jpg","done":500000,"total":1000000,"mbps":0.5})"},
      {to_json(ShareLinkProgress{"looking", "", 0, 0, 0}),
       R"({"phase":"looking","file":"","done":0,"total":0,"mbps":0.0})"},
      {to_json(EmailInfo{3, 2, 1, 300, 200, "3 photos"}),
       R"({"count":3,"photos":2,"videos":1,"total_bytes":300,"largest_bytes":200,"subject":"3 photos"})"},
      {to_json(EmailRoute{"mail", 2}), R"({"route":"mail","emails":2})"},
      {to_json(AskReply{0, ""}), R"({"status":0,"body":""})"},
      {to_json(AskReply{200, R"({"answer":"x"})"}), R"({"status":200,"body":"{\"answer\":\"x\"}"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.json, c.expected);
}

// Both encoders work on bytes and keep letters, digits and "-", "_" and "."; they part ways over
// "~", which the URL form keeps and the MIME form writes as %7E.
TEST(PercentEncoding, BothKeptSets) {
  struct Case {
    const char* text;
    const char* url;
    const char* mime;
  };
  // "é" is two bytes in UTF-8, C3 and A9, so it becomes two escapes. The newline shows that small
  // values get two digits, %0A, and "%" is itself escaped, so encoding a text twice changes it
  // again.
  const Case cases[] = {
      {"a b/c~", "a%20b%2Fc~", "a%20b%2Fc%7E"},
      {"été", "%C3%A9t%C3%A9", "%C3%A9t%C3%A9"},
      {"", "", ""},
      {"A-z_0.9", "A-z_0.9", "A-z_0.9"},
      {"\n?&=%+", "%0A%3F%26%3D%25%2B", "%0A%3F%26%3D%25%2B"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(percent_encode_url(c.text), c.url) << c.text;
    EXPECT_EQ(percent_encode_mime(c.text), c.mime) << c.text;
  }
  // The length is given by hand because a plain C string would end at the zero byte and arrive
  // empty; for that reason this case cannot be a row of the table above.
  EXPECT_EQ(percent_encode_url(std::string_view("\0", 1)), "%00");
}

}  // namespace
}  // namespace moxel::app
