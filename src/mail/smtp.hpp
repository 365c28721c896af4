// Sending a built message through the user's SMTP server (libcurl), and the sentences of failures.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mail/mime.hpp"

namespace moxel::mail {

enum class SmtpSecurity : std::uint8_t { Ssl, Starttls };

struct SmtpServer {
  std::string host;
  std::uint16_t port = 587;
  SmtpSecurity security = SmtpSecurity::Starttls;
  std::string user;  // the account's address
};

enum class SendFailureKind : std::uint8_t {
  AuthRejected,
  Unreachable,
  TlsFailed,
  TimedOut,
  TooBig,
  RecipientRejected,
  SendFailed,
};

// The facts of a failed send; only the log sees them.
struct SmtpFailure {
  std::optional<std::uint16_t> code;  // a negative (4yz or 5yz) reply
  bool timeout = false;
  bool tls = false;
  bool connection = false;  // the server could not be reached or the connection broke
};

SendFailureKind classify_smtp_failure(const SmtpFailure& failure);
// `hint` follows the refused-password sentence: how the provider wants its passwords made.
std::string smtp_failure_sentence(SendFailureKind kind, std::string_view hint);

// Delivers one message; shared between threads.
class MailTransport {
 public:
  virtual ~MailTransport() = default;
  virtual std::optional<SendFailureKind> send(const SmtpServer& server, std::string_view password,
                                              const MailMessage& message) const = 0;
};

// One connection per message. `ca_file`, when given, replaces the system's trusted certificates
// (a test server's own certificate); the server's name is verified either way.
class SmtpMailer final : public MailTransport {
 public:
  explicit SmtpMailer(std::optional<std::string> ca_file = std::nullopt) : ca_file_(std::move(ca_file)) {}
  std::optional<SendFailureKind> send(const SmtpServer& server, std::string_view password,
                                      const MailMessage& message) const override;

 private:
  std::optional<std::string> ca_file_;
};

}  // namespace moxel::mail
