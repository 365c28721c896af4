/*
 * Writes complete multipart messages as strings, in two forms that share `append_parts`: a draft
 * for a mail program and a message for SMTP. Text and attachment data pass through `base64_lines`,
 * so their bytes can neither break a line nor imitate a boundary. Header values are guarded
 * separately, by encoding or by refusing control characters. For SMTP, mailboxes should come from
 * `make_mailbox`, since `build_mail_message` does not look at the addresses again; the draft
 * builder checks nothing itself.
 */
#include "mail/mime.hpp"

#include <array>
#include <ctime>

#include "core/json_writer.hpp"
#include "core/text.hpp"
#include "mail/mail_texts.hpp"
#include "mail/percent_encoding.hpp"

namespace moxel::mail {

namespace {

constexpr std::string_view kCrlf = "\r\n";

// The boundary line, the text part and one part per attachment, then the closing boundary.
void append_parts(std::string& out, std::string_view boundary, std::string_view text,
                  const std::vector<MimeAttachment>& attachments) {
  // A boundary line is the declared boundary with two hyphens in front; the closing one below has
  // two more behind it.
  const std::string line = "--" + std::string(boundary);
  out += line;
  out += kCrlf;
  out += "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n";
  out += base64_lines(text);
  // The CR LF before a boundary line belongs to the boundary in MIME, so this extra one lets the
  // text keep the line end of its last base64 line.
  out += kCrlf;
  for (const auto& a : attachments) {
    // Can stand between quotes as it is, because `encode_header_text` encodes any name that holds
    // a quote or backslash.
    const std::string encoded = encode_header_text(a.name);
    out += line;
    out += kCrlf;
    out += "Content-Type: " + a.content_type + "; name=\"" + encoded + "\"\r\n";
    out += "Content-Transfer-Encoding: base64\r\n";
    // The name goes out twice: `filename` for programs that read only the plain form, and
    // `filename*` with the percent-encoded UTF-8 name for those that know the extended one.
    out += "Content-Disposition: attachment; filename=\"" + encoded + "\"; filename*=UTF-8''" +
           percent_encode_mime(a.name) + "\r\n\r\n";
    out += base64_lines(a.data);
  }
  out += line + "--\r\n";
}

// An address of the message: a dot-atom local part, an at sign and a domain of dot-separated labels.
bool is_message_address(std::string_view address) {
  static constexpr std::string_view kAtext = "!#$%&'*+-/=?^_`{|}~";
  const auto at = address.rfind('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == address.size()) return false;
  // Checks either side of the at sign: the domain allows just letters, digits, dots and hyphens,
  // the local part also the characters of `kAtext`. An at sign is in neither set, so a second one
  // fails.
  const auto dot_atom = [](std::string_view s, bool domain) {
    if (s.empty() || s.front() == '.' || s.back() == '.' || s.find("..") != std::string_view::npos) return false;
    for (const char ch : s) {
      const auto c = static_cast<unsigned char>(ch);
      const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
      const bool ok = alnum || ch == '.' || (domain ? ch == '-' : kAtext.find(ch) != std::string_view::npos);
      if (!ok) return false;
    }
    return true;
  };
  return dot_atom(address.substr(0, at), false) && dot_atom(address.substr(at + 1), true);
}

std::string mailbox_text(const Mailbox& box) {
  if (!box.name || box.name->empty()) return "<" + box.address + ">";
  const std::string encoded = encode_header_text(*box.name);
  // Unchanged text means the name was plain, and it is quoted so that a comma in it does not read
  // as the end of the address. An encoded word must stay outside quotes, where mail programs would
  // not decode it.
  const std::string phrase = encoded == *box.name ? "\"" + encoded + "\"" : encoded;
  return phrase + " <" + box.address + ">";
}

// Day and month names come from fixed tables since the header needs English ones whatever the
// locale. The time is broken down in UTC, which makes the constant "+0000" true: 0 gives "Thu, 1
// Jan 1970 00:00:00 +0000".
std::string rfc5322_date(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  static constexpr std::array<const char*, 7> kDays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char text[64];
  std::snprintf(text, sizeof text, "%s, %d %s %04d %02d:%02d:%02d +0000", kDays[static_cast<std::size_t>(tm.tm_wday)],
                tm.tm_mday, kMonths[static_cast<std::size_t>(tm.tm_mon)], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  return text;
}

}  // namespace

std::string base64_lines(std::string_view bytes) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::string encoded = core::base64_encode({data, bytes.size()});
  std::string out;
  // Two bytes for each full line's end and two more for a last short line. 100 bytes encode to 136
  // characters, cut into lines of 76 and 60, for which 136 + 2 + 2 = 140 is exact.
  out.reserve(encoded.size() + encoded.size() / 76 * 2 + 2);
  for (std::size_t i = 0; i < encoded.size(); i += 76) {
    out.append(encoded, i, 76);
    out += kCrlf;
  }
  return out;
}

std::string draft_attachment_name(const std::filesystem::path& path) {
  // A path that ends in a slash has an empty last component and so takes the "photo" default.
  const std::string name = path.filename().string();
  return name.empty() ? "photo" : core::to_valid_utf8(name);
}

std::string draft_content_type(std::string_view name) {
  const auto dot = name.rfind('.');
  // Without a dot the whole name is taken as the extension, so "jpg" and ".jpg" both give
  // "image/jpeg", unlike in `attachment_content_type`.
  const std::string ext = core::to_lower_ascii(dot == std::string_view::npos ? name : name.substr(dot + 1));
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kTypes{{
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"jpe", "image/jpeg"},
      {"png", "image/png"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"heic", "image/heic"},
      {"heif", "image/heif"},
      {"tif", "image/tiff"},
      {"tiff", "image/tiff"},
      {"bmp", "image/bmp"},
      {"mp4", "video/mp4"},
      {"m4v", "video/mp4"},
      {"mov", "video/quicktime"},
      {"avi", "video/x-msvideo"},
      {"mkv", "video/x-matroska"},
      {"wmv", "video/x-ms-wmv"},
  }};
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return std::string(type);
  }
  return "application/octet-stream";
}

// Recipients and attachment content types are copied into the headers as they stand, so the caller
// must have checked both. The subject and the attachment names are encoded here.
std::string build_draft_eml(const MailDraft& draft, const std::vector<MimeAttachment>& attachments) {
  std::string out = "X-Unsent: 1\r\n";
  // Without recipients the header is left out, since a To header may not be empty.
  if (!draft.to.empty()) {
    out += "To: ";
    for (std::size_t i = 0; i < draft.to.size(); ++i) out += (i ? ", " : "") + draft.to[i];
    out += kCrlf;
  }
  out += "Subject: " + encode_header_text(draft.subject) + "\r\n";
  // A fixed boundary is enough, because base64 lines hold no hyphen and so never look like a
  // boundary line.
  out += "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"moxel-boundary\"\r\n\r\n";
  append_parts(out, "moxel-boundary", draft.body, attachments);
  return out;
}

core::Result<Mailbox> make_mailbox(std::optional<std::string_view> name, std::string_view address) {
  // Comes before the address check so that a control character gets its own message. An empty name
  // is kept as given, and `mailbox_text` then writes the address alone.
  MOXEL_RETURN_IF_ERROR(check_header_text(address));
  if (name) MOXEL_RETURN_IF_ERROR(check_header_text(*name));
  if (!is_message_address(address)) return core::CoreError::invalid("That email address is not valid.");
  return Mailbox{name ? std::optional<std::string>(std::string(*name)) : std::nullopt, std::string(address)};
}

// `unique` must differ for each message and is not checked here. It goes into a header and a
// quoted boundary, so it may hold only characters valid in both, and at most 64 of them: MIME
// limits a boundary to 70 and "moxel-" takes 6.
core::Result<MailMessage> build_mail_message(const Mailbox& from, const std::vector<Mailbox>& to,
                                             std::string_view subject, std::string_view text,
                                             const std::vector<MimeAttachment>& attachments, std::int64_t date,
                                             std::string_view unique) {
  MOXEL_RETURN_IF_ERROR(check_header_text(subject));
  if (to.empty()) return core::CoreError::invalid("The email could not be put together.");
  MailMessage message;
  message.sender = from.address;
  std::string& out = message.bytes;
  out += "Date: " + rfc5322_date(date) + "\r\n";
  out += "Message-ID: <" + std::string(unique) + from.address.substr(from.address.rfind('@')) + ">\r\n";
  out += "From: " + mailbox_text(from) + "\r\n";
  out += "To: ";
  for (std::size_t i = 0; i < to.size(); ++i) {
    // Each further recipient starts a new line with a space, which continues the header and keeps
    // long lists from making one huge line. All envelope recipients are therefore visible in To.
    out += (i ? ",\r\n " : "") + mailbox_text(to[i]);
    message.recipients.push_back(to[i].address);
  }
  out += "\r\nSubject: " + encode_header_text(subject) + "\r\n";
  // Checked before `append_parts` copies names and types into part headers; an error here drops
  // the message begun so far.
  for (const auto& a : attachments) {
    MOXEL_RETURN_IF_ERROR(check_header_text(a.name));
    const auto slash = a.content_type.find('/');
    // Exactly one slash with text on both sides, and nothing that could end the value or add a
    // parameter: "image/jpeg" passes, "image/" and "image/jpeg;q=1" do not.
    const bool type_ok = slash != std::string::npos && slash > 0 && slash + 1 < a.content_type.size() &&
                         a.content_type.find_first_of(" ;\"\r\n", 0) == std::string::npos &&
                         a.content_type.find('/', slash + 1) == std::string::npos;
    if (!type_ok) return core::CoreError::invalid("An attachment has an unsupported type.");
  }
  const std::string boundary = "moxel-" + std::string(unique);
  out += "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
  append_parts(out, boundary, text, attachments);
  return message;
}

}  // namespace moxel::mail
