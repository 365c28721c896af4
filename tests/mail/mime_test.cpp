/*
 * Compares two kinds of MIME message with their expected bytes: a draft marked as unsent, and a
 * message for sending that comes with its envelope sender and recipients. Both put their bodies
 * through base64 and separate parts with a boundary, which is fixed in the draft and made from the
 * caller's id in the message. Time and id are passed in, so the output can be compared exactly.
 * The draft builder returns plain text, while the message builder returns a result and can refuse
 * its input.
 */
#include "mail/mime.hpp"

#include <gtest/gtest.h>

namespace moxel::mail {
namespace {

TEST(Base64Lines, CutsAt76Characters) {
  EXPECT_EQ(base64_lines(""), "");
  // 57 bytes are 19 groups of three and encode to 19 * 4 = 76 characters, one full line; its CRLF
  // makes 78.
  const std::string one = base64_lines(std::string(57, 'a'));
  EXPECT_EQ(one.size(), 78u);
  EXPECT_EQ(one.substr(76), "\r\n");
  const std::string two = base64_lines(std::string(58, 'a'));
  EXPECT_EQ(two.substr(78), "YQ==\r\n");
}

TEST(Draft, WritesTheUnsentMessageByteForByte) {
  const MailDraft draft{"Hi", {"a@b.co"}, "Hello"};
  const std::vector<MimeAttachment> files{{"IMG 1.JPG", draft_content_type("IMG 1.JPG"), "abc"}};
  // The text part is followed by a CRLF beyond the one ending its base64, so the next delimiter
  // starts on a new line even when the body is empty. The attachment's name appears twice, quoted
  // and as percent-encoded UTF-8.
  EXPECT_EQ(build_draft_eml(draft, files),
            "X-Unsent: 1\r\nTo: a@b.co\r\nSubject: Hi\r\nMIME-Version: 1.0\r\n"
            "Content-Type: multipart/mixed; boundary=\"moxel-boundary\"\r\n\r\n"
            "--moxel-boundary\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n"
            "SGVsbG8=\r\n\r\n"
            "--moxel-boundary\r\nContent-Type: image/jpeg; name=\"IMG 1.JPG\"\r\nContent-Transfer-Encoding: base64\r\n"
            "Content-Disposition: attachment; filename=\"IMG 1.JPG\"; filename*=UTF-8''IMG%201.JPG\r\n\r\n"
            "YWJj\r\n--moxel-boundary--\r\n");
}

TEST(Draft, NoRecipientsEmptySubjectAndBody) {
  // Without recipients the To line is left out altogether, while an empty subject keeps its line.
  const std::string eml = build_draft_eml({"", {}, ""}, {});
  EXPECT_EQ(eml,
            "X-Unsent: 1\r\nSubject: \r\nMIME-Version: 1.0\r\n"
            "Content-Type: multipart/mixed; boundary=\"moxel-boundary\"\r\n\r\n"
            "--moxel-boundary\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n"
            "\r\n--moxel-boundary--\r\n");
  EXPECT_NE(build_draft_eml({"Caf\u00E9", {"a@b.co", "c@d.org"}, ""}, {})
                .find("To: a@b.co, c@d.org\r\nSubject: =?UTF-8?B?Q2Fmw6k=?=\r\n"),
            std::string::npos);
}

TEST(Draft, TypesAndNames) {
  // A name without a dot is looked up whole, so "png" has a type here but "jpg" has none in
  // attachment_content_type. The tables differ as well: m4v is video/mp4 here and video/x-m4v
  // there.
  const std::pair<const char*, const char*> cases[] = {
      {"README", "application/octet-stream"},
      {"png", "image/png"},
      {"x.JPE", "image/jpeg"},
      {"x.m4v", "video/mp4"},
      {"x.mkv", "video/x-matroska"},
      {"x.bmp", "image/bmp"},
      {"x.gif", "image/gif"},
      {"x.txt", "application/octet-stream"},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(draft_content_type(name), type) << name;
  EXPECT_EQ(draft_attachment_name("/a/b/IMG 1.JPG"), "IMG 1.JPG");
  EXPECT_EQ(draft_attachment_name("/a/b/"), "photo");
  // A byte that is not valid UTF-8 becomes U+FFFD, which keeps the name encodable in the headers.
  EXPECT_EQ(draft_attachment_name("/a/\xFF.jpg"), "\uFFFD.jpg");
}

TEST(Mailbox, RefusesControlsAndBadAddresses) {
  EXPECT_EQ(make_mailbox(std::string_view("Ann\nBcc: x@y.z"), "a@b.co").error().detail(),
            "The email contains characters that cannot be sent.");
  // Doubled dots are refused on either side of the "@", with a sentence different from the one for
  // a bad display name.
  EXPECT_EQ(make_mailbox(std::nullopt, "a..b@c.co").error().detail(), "That email address is not valid.");
  EXPECT_EQ(make_mailbox(std::nullopt, "a@b..co").error().detail(), "That email address is not valid.");
  EXPECT_TRUE(make_mailbox(std::nullopt, "a+tag@b-c.co").ok());
}

TEST(MailMessage, HeadersPartsAndEnvelope) {
  const Mailbox from{"Ann \u00C9", "ann@mail.example"};
  // The comma in the second name would separate two addresses, so that name has to be quoted in
  // the To line.
  const std::vector<Mailbox> to{{std::nullopt, "ben@b.co"}, {"Cy, Jr", "cy@c.co"}};
  const std::vector<MimeAttachment> files{{"a.jpg", "image/jpeg", "abc"}};
  const auto m = build_mail_message(from, to, "Trip", "Hi", files, 1709251200, "u1");
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->sender, "ann@mail.example");
  EXPECT_EQ(m->recipients, (std::vector<std::string>{"ben@b.co", "cy@c.co"}));
  // The text up to the first blank line is the message's own header. Message-ID joins the id to
  // the sender's domain, and the second recipient goes on a continuation line that begins with a
  // space.
  EXPECT_EQ(m->bytes.substr(0, m->bytes.find("\r\n\r\n") + 4),
            "Date: Fri, 1 Mar 2024 00:00:00 +0000\r\nMessage-ID: <u1@mail.example>\r\n"
            "From: =?UTF-8?B?QW5uIMOJ?= <ann@mail.example>\r\nTo: <ben@b.co>,\r\n \"Cy, Jr\" <cy@c.co>\r\n"
            "Subject: Trip\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"moxel-u1\"\r\n\r\n");
  EXPECT_NE(m->bytes.find("filename=\"a.jpg\"; filename*=UTF-8''a.jpg\r\n\r\nYWJj\r\n--moxel-u1--\r\n"),
            std::string::npos);

  EXPECT_EQ(build_mail_message(from, to, "a\rb", "", {}, 0, "u").error().detail(),
            "The email contains characters that cannot be sent.");
  // "image" has no slash and subtype, so it is refused as a content type.
  EXPECT_EQ(build_mail_message(from, to, "s", "", {{"a", "image", ""}}, 0, "u").error().detail(),
            "An attachment has an unsupported type.");
}

}  // namespace
}  // namespace moxel::mail
