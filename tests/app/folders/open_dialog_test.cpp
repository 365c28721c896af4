// The open dialog as the front end calls it: the arguments become the chooser's request, the
// stand-in's answers come back as a path or null, and a chooser failure is its sentence.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "app/dispatch/command_dispatch.hpp"
#include "app/folders/open_dialog.hpp"
#include "handler_calls.hpp"
#include "support/temp_folder.hpp"

namespace moxel::app {
namespace {

namespace fs = std::filesystem;

// The open dialog as the catalogue declares it, over `chooser`.
class OpenDialogCommand final : public CommandHandler {
 public:
  // The table given to the dispatch holds the open dialog command alone, so a call by another name
  // finds nothing here. The service is provided before the handler is built over services_.
  explicit OpenDialogCommand(std::shared_ptr<platform::FileChooser> chooser) {
    services_.provide<OpenDialog>(std::make_shared<OpenDialog>(OpenDialog{std::move(chooser)}));
    CommandTable table;
    add_open_dialog_command(table);
    handler_ = dispatch::make_dispatch_handler(services_, std::move(table), 1);
  }
  // Passes on whether the dispatch took the call; false means that respond will not be used, as
  // the last test checks with "emit".
  bool handle(CommandCall call, CommandResponder respond) override {
    return handler_->handle(std::move(call), std::move(respond));
  }

 private:
  Services services_;
  std::shared_ptr<CommandHandler> handler_;
};

std::shared_ptr<CommandHandler> make_open_dialog_command(std::shared_ptr<platform::FileChooser> chooser) {
  return std::make_shared<OpenDialogCommand>(std::move(chooser));
}

// Waits for the answer and expects the handler to take the call, so it suits only names the table
// has. The body is the command's arguments as JSON text.
CommandAnswer open_dialog(CommandHandler& handler, const std::string& body) {
  return dispatch::command_testing::call(handler, "open_dialog", body);
}

// Answers before choose returns, without looking at the request, so a test gets the failure
// whatever valid arguments it sends.
class FailingChooser final : public platform::FileChooser {
 public:
  void choose(const platform::ChooserRequest&, platform::ChooserAnswer answer) override {
    answer(core::CoreError::invalid(std::string(platform::kNoDisplayText)));
  }
};

TEST(OpenDialogTest, TheStandinAnswersTheTestsPathsInOrderAndRecordsEachRequest) {
  const test_support::TempFolder temp{"open-dialog"};
  const fs::path& folder = temp.path();
  // The stream is a temporary that closes at the end of this statement, so the answers are on disk
  // before the chooser is made. Each line answers one request: three lines serve the first three
  // calls, and the fourth finds none left.
  std::ofstream(platform::chooser_answers_path(folder)) << "/home/me/Pictures\n\n/home/me/a b.zip\n";
  auto log = std::make_shared<platform::StandinLog>(platform::standin_log_path(folder));
  auto handler = make_open_dialog_command(
      std::make_shared<platform::RecordingFileChooser>(log, platform::chooser_answers_path(folder)));

  EXPECT_EQ(open_dialog(*handler, R"({"directory":true,"title":"Choose a folder","defaultPath":"/home/me"})").json,
            "\"/home/me/Pictures\"");
  EXPECT_EQ(open_dialog(*handler, R"({"directory":true})").json, "null");  // the empty line: cancelled
  EXPECT_EQ(open_dialog(*handler, R"({"directory":false,"filterName":"Zip files","extensions":["zip"]})").json,
            "\"/home/me/a b.zip\"");
  EXPECT_EQ(open_dialog(*handler, R"({})").json, "null");  // nothing left to answer
  // A cancelled or unanswered request is recorded too. Arguments left out arrive as empty strings,
  // and a call without "directory" asks for a file.
  EXPECT_EQ(log->calls(), (std::vector<platform::RecordedCall>{
                              {"chooser", "folder", {"Choose a folder", "/home/me", "", ""}},
                              {"chooser", "folder", {"", "", "", ""}},
                              {"chooser", "file", {"", "", "Zip files", "zip"}},
                              {"chooser", "file", {"", "", "", ""}},
                          }));
}

TEST(OpenDialogTest, BadArgumentsAndChooserFailuresAnswerTheirSentences) {
  auto handler = make_open_dialog_command(std::make_shared<FailingChooser>());
  const CommandAnswer failed = open_dialog(*handler, R"({"directory":true})");
  EXPECT_EQ(failed.status, 400);
  EXPECT_EQ(failed.json, "\"" + std::string(platform::kNoDisplayText) + "\"");
  // The chooser's own failure is also a 400, so the status alone would not show that the argument
  // was refused; the answer has to name it.
  const CommandAnswer bad = open_dialog(*handler, R"({"directory":"yes"})");
  EXPECT_EQ(bad.status, 400);
  EXPECT_NE(bad.json.find("directory"), std::string::npos) << bad.json;
  // Called directly because the helper expects the call to be taken and then waits on the future,
  // which nobody would fill for a name outside the table.
  auto [respond, answer] = make_command_responder();
  EXPECT_FALSE(handler->handle(CommandCall{"emit", "{}", {}}, respond));
}

}  // namespace
}  // namespace moxel::app
