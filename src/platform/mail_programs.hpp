// Handing a ready message to the user's own mail program. The Linux form is xdg-email, which
// opens the registered mail client's compose window with the subject, text and attachments; the
// stand-in records what it was asked.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/core_error.hpp"
#include "platform/standins.hpp"

namespace moxel::platform {

struct ComposedMail {
  std::vector<std::string> to;  // checked addresses
  std::string subject;
  std::string body;
  std::vector<std::filesystem::path> attachments;
};

enum class ComposeOutcome {
  Opened,    // the compose window is open in the mail client
  NoClient,  // no mail client is set up for mailto links; try another way
};

class MailPrograms {
 public:
  virtual ~MailPrograms() = default;
  // An error only when a mail client is set up but failed to take the message.
  virtual core::Result<ComposeOutcome> compose(const ComposedMail& mail) = 0;
  // Opens an unsent message file (.eml) with the program set up for message/rfc822 files;
  // NoClient when there is none, so that no text editor or browser gets it instead.
  virtual core::Result<ComposeOutcome> open_draft(const std::filesystem::path& draft) = 0;
};

// xdg-email with --subject, --body and one --attach per file, when `xdg-mime` names a handler of
// mailto links; otherwise NoClient.
std::shared_ptr<MailPrograms> make_xdg_mail_programs();

// Records {"facility":"mail","call":"compose","arguments":[to, subject, body, files…]} (the
// addresses joined with ", ") and {"facility":"mail","call":"open-draft","arguments":[path]}. Each
// answers Opened when its way is among `working` ("compose", "draft"), else NoClient.
class RecordingMailPrograms final : public MailPrograms {
 public:
  RecordingMailPrograms(std::shared_ptr<StandinLog> log, std::string working)
      : log_(std::move(log)), working_(std::move(working)) {}
  core::Result<ComposeOutcome> compose(const ComposedMail& mail) override;
  core::Result<ComposeOutcome> open_draft(const std::filesystem::path& draft) override;

 private:
  bool works(std::string_view way) const;
  std::shared_ptr<StandinLog> log_;
  std::string working_;
};

// The stand-in where MOXEL_STANDINS names "mail", else the Linux form. The stand-in's working
// ways are MOXEL_STANDIN_MAIL_ROUTES (comma-separated; both when unset, none when empty), so a
// test can play a desktop without a mail client.
std::shared_ptr<MailPrograms> make_mail_programs(std::shared_ptr<StandinLog> log);

}  // namespace moxel::platform
