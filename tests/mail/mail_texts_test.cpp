/*
 * Pins down the text rules that an outgoing email must meet: splitting the address field, encoding
 * and checking header text, cleaning subject and message, naming attachments, typing them and
 * estimating the total size. Functions that refuse input return a result whose error detail is a
 * complete sentence, so the tests compare that sentence as well as the failure. Attachment naming
 * carries state from call to call in a set owned by the caller, so the order of the expectations
 * matters there.
 */
#include "mail/mail_texts.hpp"

#include <gtest/gtest.h>

#include "core/shown_value.hpp"

namespace moxel::mail {
namespace {

TEST(SplitAddressList, KeepsEachAddressOnceInItsFirstForm) {
  const auto got = split_address_list("ann@b.co,\n ANN@B.CO;\tann@b.co\u00A0 ben@c.org\u3000");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, (std::vector<std::string>{"ann@b.co", "ben@c.org"}));
  // Separators alone give a successful empty list, not an error, so a caller that needs a
  // recipient has to check for that itself.
  EXPECT_EQ(split_address_list(" ,; \r\n")->size(), 0u);
  EXPECT_EQ(split_address_list("")->size(), 0u);
}

TEST(SplitAddressList, RejectsTheFirstPieceThatIsNoAddress) {
  // 250 letters and the five bytes of "@b.co" make 255 bytes, which is too long.
  const std::string long_piece = std::string(250, 'a') + "@b.co";
  for (const std::string& bad :
       std::vector<std::string>{"@b.co", "a@", "a@bco", "a@.b.co", "a@b.co.", "a@b@c.co", "a:b@c.co", "a[b]@c.co",
                                std::string("\xC3\xA9@b.co"), long_piece}) {
    const auto got = split_address_list("ok@b.co " + bad + " x");
    ASSERT_FALSE(got.ok()) << bad;
    EXPECT_EQ(got.error().detail(), "\u201C" + core::shown_value(bad) + "\u201D is not an email address.");
  }
  EXPECT_TRUE(split_address_list(std::string(248, 'a') + "@b.co").ok());  // 254 bytes
}

TEST(EncodeHeaderText, EncodesWholeTextWhenAnyByteIsNotPlain) {
  EXPECT_EQ(encode_header_text("Trip to Rome"), "Trip to Rome");
  EXPECT_EQ(encode_header_text(""), "");
  EXPECT_EQ(encode_header_text("Caf\u00E9"), "=?UTF-8?B?Q2Fmw6k=?=");
  // Backslash and double quote are ASCII but still force encoding, and the whole text becomes one
  // encoded word.
  EXPECT_EQ(encode_header_text("a\\b"), "=?UTF-8?B?YVxi?=");
  EXPECT_EQ(encode_header_text("say \"hi\""), "=?UTF-8?B?c2F5ICJoaSI=?=");
}

TEST(MailChecks, SubjectMessageAndHeaderSentences) {
  EXPECT_EQ(*check_subject("  Trip  "), "Trip");
  // Trimming comes before the test for emptiness, so blanks alone count as no subject.
  EXPECT_EQ(check_subject("   ").error().detail(), "Please give the email a subject.");
  EXPECT_EQ(check_subject("a\nb").error().detail(), "The subject is too long or contains line breaks.");
  EXPECT_EQ(check_subject(std::string(201, 'x')).error().detail(), "The subject is too long or contains line breaks.");
  EXPECT_TRUE(check_subject(std::string(200, 'x')).ok());

  // CRLF and a lone CR both become LF. Unlike a subject, the message is not trimmed, and tabs
  // pass.
  EXPECT_EQ(*clean_message_text("a\r\nb\rc\n\td "), "a\nb\nc\n\td ");
  EXPECT_EQ(*clean_message_text(""), "");
  EXPECT_EQ(clean_message_text("a\x01").error().detail(), "The message contains characters that cannot be sent.");
  EXPECT_EQ(clean_message_text(std::string(5001, 'x')).error().detail(),
            "The message is longer than 5,000 characters.");
  // These 7,500 bytes pass because length is counted after each CRLF has shrunk to one LF.
  std::string long_crlf;
  for (int i = 0; i < 2500; ++i) long_crlf += "x\r\n";  // 5,000 characters once the line ends are LF
  EXPECT_TRUE(clean_message_text(long_crlf).ok());

  EXPECT_TRUE(check_header_text("Ann \u00E9").ok());
  // A line feed would end the header, and the text after it would be read as a header of its own.
  EXPECT_EQ(check_header_text("Ann\nBcc: x").error().detail(), "The email contains characters that cannot be sent.");
  EXPECT_FALSE(check_header_text("a\u0085").ok());
}

TEST(UniqueAttachmentName, MakesSafeNamesUniqueWithoutRegardToCase) {
  std::set<std::string> used;
  EXPECT_EQ(unique_attachment_name("a.jpg", std::nullopt, used), "a.jpg");
  EXPECT_EQ(unique_attachment_name("/x/a.jpg", std::nullopt, used), "a (2).jpg");
  // Names are compared without case: "a.jpg" and "a (2).jpg" are both taken, so the count goes on
  // to 3 while the new name keeps its own capitals.
  EXPECT_EQ(unique_attachment_name("A.JPG", std::nullopt, used), "A (3).JPG");
  EXPECT_EQ(unique_attachment_name("IMG_0001.HEIC", std::string_view("jpg"), used), "IMG_0001.jpg");
  EXPECT_EQ(unique_attachment_name("/pics/b?c.png", std::nullopt, used), "b_c.png");
  // "/" alone separates: a "\" is a character of the file's name, and no safe one in an attachment's.
  EXPECT_EQ(unique_attachment_name("/pics/lib\\d.png", std::nullopt, used), "lib_d.png");
  EXPECT_EQ(unique_attachment_name(".hidden", std::nullopt, used), "hidden");
  // Removing the leading dots leaves nothing, so a fixed name steps in; it is counted like any
  // other, as the next call shows.
  EXPECT_EQ(unique_attachment_name("...", std::nullopt, used), "attachment");
  EXPECT_EQ(unique_attachment_name(" .", std::nullopt, used), "attachment (2)");
  EXPECT_EQ(unique_attachment_name("\u00C9T\u00C9.jpg", std::nullopt, used), "\u00C9T\u00C9.jpg");
  // Case is folded beyond ASCII too, otherwise this name would not collide with the one before it.
  EXPECT_EQ(unique_attachment_name("\u00E9t\u00E9.JPG", std::nullopt, used), "\u00E9t\u00E9 (2).JPG");
  const std::string long_base(150, 'x');
  EXPECT_EQ(unique_attachment_name(long_base + ".tif", std::nullopt, used), std::string(100, 'x') + ".tif");
  EXPECT_EQ(sanitize_name_part("a\x01/b|c\u00E9"), "a__b_c\u00E9");
}

TEST(AttachmentContentType, FollowsTheExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"a.JPG", "image/jpeg"},
      {"a.jpeg", "image/jpeg"},
      {"a.HEIC", "image/heic"},
      {"b.tiff", "image/tiff"},
      {"c.mov", "video/quicktime"},
      {"c.m4v", "video/x-m4v"},
      {"c.mp4", "video/mp4"},
      {"d.gif", "application/octet-stream"},
      {"jpg", "application/octet-stream"},
      {".png", "application/octet-stream"},
      {"e", "application/octet-stream"},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(attachment_content_type(name), type) << name;
}

TEST(CheckMailSize, EstimatesBase64AndHeaders) {
  // 3 MiB of data: 4 MiB of base64 plus 2,048 bytes, just over a 4 MB limit.
  const auto over = check_mail_size(3u * 1048576u, 4);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().detail(),
            "This email would be about 4.0 MB, more than the 4 MB your mail provider allows. Choose a smaller size or "
            "fewer items.");
  // An estimate exactly at the limit passes: 3 * 4 / 3 + 2048 = 2052 bytes.
  EXPECT_TRUE(check_mail_size(3u * 1048576u - 1536u, 4).ok());
  // Taking 1,536 bytes off the data saves 2,048 of base64, just the room the fixed 2,048 needs to
  // reach 4,194,304. One more byte goes over.
  EXPECT_FALSE(check_mail_size(3u * 1048576u - 1535u, 4).ok());
  EXPECT_TRUE(check_mail_size(0, 1).ok());
}

}  // namespace
}  // namespace moxel::mail
