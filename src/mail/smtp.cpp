#include "mail/smtp.hpp"

#include <curl/curl.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/http_client.hpp"

namespace moxel::mail {

namespace {

struct Upload {
  std::string_view bytes;
  std::size_t at = 0;
};

std::size_t read_upload(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* upload = static_cast<Upload*>(user);
  const std::size_t n = std::min(size * count, upload->bytes.size() - upload->at);
  std::memcpy(buffer, upload->bytes.data() + upload->at, n);
  upload->at += n;
  return n;
}

// The greeting names this computer by its host name, or by the loopback address literal.
std::string greeting_name() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "[127.0.0.1]";
  for (const char* c = name; *c; ++c) {
    const bool ok = std::isalnum(static_cast<unsigned char>(*c)) || *c == '-' || *c == '.';
    if (!ok) return "[127.0.0.1]";
  }
  return name;
}

SmtpFailure failure_of(CURLcode code, long reply) {
  SmtpFailure f;
  if (reply >= 400 && reply <= 599) f.code = static_cast<std::uint16_t>(reply);
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: f.timeout = true; break;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_SHUTDOWN_FAILED:
      f.tls = true;
      f.code.reset();
      break;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_URL_MALFORMAT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING: f.connection = !f.code.has_value(); break;
    default: break;
  }
  return f;
}

// What the exchange's callbacks share. libcurl says QUIT when it closes the connection, after a
// failure too, and then waits for the answer as long as for any reply: a server that stopped
// answering would hold the send that long again. The answer to QUIT tells nothing (the message was
// accepted or refused before it), so once QUIT is out the wait ends at the next look.
struct Exchange {
  bool quit_sent = false;
};

int on_exchange_debug(CURL*, curl_infotype type, char* data, std::size_t size, void* user) {
  if (type == CURLINFO_HEADER_OUT && std::string_view(data, size).starts_with("QUIT")) {
    static_cast<Exchange*>(user)->quit_sent = true;
  }
  return 0;
}

// libcurl calls this at least once a second, also while it waits for a reply.
int on_exchange_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const Exchange*>(user)->quit_sent || core::outside_transfers_ended() ? 1 : 0;
}

void log_failure(const SmtpFailure& f) {
  std::fprintf(stderr, "[mail] send failed: SmtpFailure { code: %s, timeout: %s, tls: %s, connection: %s }\n",
               f.code ? std::to_string(*f.code).c_str() : "none", f.timeout ? "true" : "false",
               f.tls ? "true" : "false", f.connection ? "true" : "false");
}

}  // namespace

SendFailureKind classify_smtp_failure(const SmtpFailure& f) {
  if (f.timeout) return SendFailureKind::TimedOut;
  if (f.tls) return SendFailureKind::TlsFailed;
  if (f.code) {
    switch (*f.code) {
      case 530:
      case 534:
      case 535:
      case 538: return SendFailureKind::AuthRejected;
      case 501:
      case 550:
      case 551:
      case 553: return SendFailureKind::RecipientRejected;
      case 552:
      case 554: return SendFailureKind::TooBig;
      default: return SendFailureKind::SendFailed;
    }
  }
  return f.connection ? SendFailureKind::Unreachable : SendFailureKind::SendFailed;
}

std::string smtp_failure_sentence(SendFailureKind kind, std::string_view hint) {
  switch (kind) {
    case SendFailureKind::AuthRejected: return "Your mail provider did not accept the password. " + std::string(hint);
    case SendFailureKind::Unreachable:
      return "Moxel could not reach the mail server. Check your internet connection and the server name and port in "
             "Email settings.";
    case SendFailureKind::TlsFailed:
      return "Moxel could not make a secure connection to the mail server. Check the server name, port and security "
             "setting in Email settings.";
    case SendFailureKind::TimedOut: return "The mail server took too long to answer. Please try again.";
    case SendFailureKind::TooBig:
      return "The mail server says this email is too big. Choose a smaller size or fewer items.";
    case SendFailureKind::RecipientRejected:
      return "The mail server rejected one of the recipient addresses. Check the address and try again.";
    case SendFailureKind::SendFailed: break;
  }
  return "The email could not be sent. Please try again.";
}

std::optional<SendFailureKind> SmtpMailer::send(const SmtpServer& server, std::string_view password,
                                                const MailMessage& message) const {
  const core::CurlHandle curl = core::make_curl_handle();
  if (!curl) {
    log_failure({});
    return SendFailureKind::SendFailed;
  }
  CURL* c = curl.get();
  const std::string url = std::string(server.security == SmtpSecurity::Ssl ? "smtps://" : "smtp://") + server.host +
                          ":" + std::to_string(server.port) + "/" + greeting_name();
  const std::string password_text(password);
  const std::string from = "<" + message.sender + ">";
  curl_slist* recipients = nullptr;
  for (const auto& r : message.recipients) recipients = curl_slist_append(recipients, ("<" + r + ">").c_str());
  const std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> recipients_owner(recipients, &curl_slist_free_all);
  Upload upload{message.bytes};

  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  if (server.security == SmtpSecurity::Starttls)
    curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (ca_file_) curl_easy_setopt(c, CURLOPT_CAINFO, ca_file_->c_str());
  curl_easy_setopt(c, CURLOPT_USERNAME, server.user.c_str());
  curl_easy_setopt(c, CURLOPT_PASSWORD, password_text.c_str());
  curl_easy_setopt(c, CURLOPT_LOGIN_OPTIONS, "AUTH=PLAIN;AUTH=LOGIN");
  curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.c_str());
  curl_easy_setopt(c, CURLOPT_MAIL_RCPT, recipients);
  curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.bytes.size()));
  curl_easy_setopt(c, CURLOPT_READFUNCTION, &read_upload);
  curl_easy_setopt(c, CURLOPT_READDATA, &upload);
  // libcurl bounds the login by its connect time-out, but a reply after it only by the reply
  // time-out (two minutes unless set) and the message's bytes only by the low-speed limit.
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::chrono::milliseconds(limits_.connect).count()));
  curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, static_cast<long>(limits_.reply.count()));
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits_.stall.count()));
  // The connection is closed by this handle as the send ends, not kept for a later one: closed
  // by the handle's clean-up instead, its QUIT would be waited for without these callbacks.
  curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
  Exchange exchange;
  curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, &on_exchange_debug);
  curl_easy_setopt(c, CURLOPT_DEBUGDATA, &exchange);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_exchange_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &exchange);

  // PLAIN when the server offers it, else LOGIN; nothing else is tried.
  const CURLcode code = curl_easy_perform(c);
  if (code == CURLE_OK) return std::nullopt;
  long reply = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply);
  const SmtpFailure failure = failure_of(code, reply);
  log_failure(failure);
  return classify_smtp_failure(failure);
}

}  // namespace moxel::mail
