/*
 * Checks what explain_cloud_file answers for a file, given the folder it lies in, whether its
 * contents are on disk and what the sync client says. The fixture builds a small folder tree,
 * placeholder and local put the two sorts of file in it, and FakeClients supplies the answers and
 * counts the questions. One test expects no questions at all; the other runs one online-only file
 * through a table of answers.
 */
#include "app/folders/cloud_files.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "support/temp_folder.hpp"

namespace moxel::app {

// Stands outside the unnamed namespace so that EXPECT_EQ finds it by argument-dependent lookup. A
// field left out here would go unchecked in both tests.
bool operator==(const CloudState& a, const CloudState& b) {
  return a.source == b.source && a.online_only == b.online_only && a.problem == b.problem;
}

namespace {

namespace fs = std::filesystem;

// Clients that answer what the case says and count the questions.
class FakeClients final : public platform::CloudClients {
 public:
  std::optional<bool> running;
  std::optional<std::vector<std::string>> folders;
  int asked = 0;
  std::optional<bool> onedrive_running() override {
    ++asked;
    return running;
  }
  std::optional<std::vector<std::string>> onedrive_user_folders() override {
    ++asked;
    return folders;
  }
};

class ExplainCloudFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* sub : {"OneDrive/Pictures", "Google Drive", "Pictures"}) fs::create_directories(dir_ / sub);
    ::sync();
  }
  // Growing an empty file to 2 << 20 = 2097152 bytes writes no data, so where sparse files are
  // supported it has a size but hardly any blocks.
  fs::path placeholder(const std::string& relative) {
    auto path = dir_ / relative;
    std::ofstream{path}.close();
    fs::resize_file(path, 2 << 20);
    ::sync();
    return path;
  }
  // The sync after the 9000 bytes matters: a file system that allocates late may show no blocks
  // for a file just written.
  fs::path local(const std::string& relative) {
    auto path = dir_ / relative;
    std::ofstream(path) << std::string(9000, 'x');
    ::sync();
    return path;
  }
  test_support::TempFolder temp_{"explain-cloud"};
  fs::path dir_ = temp_.path();
  FakeClients clients_;
};

TEST_F(ExplainCloudFileTest, OnlyAnOnlineOnlyOneDriveFileAsksTheClient) {
  EXPECT_EQ(explain_cloud_file(local("Pictures/a.jpg"), clients_), std::nullopt);
  EXPECT_EQ(explain_cloud_file(placeholder("Google Drive/b.jpg"), clients_),
            (CloudState{"google_drive", true, std::nullopt}));
  EXPECT_EQ(explain_cloud_file(local("OneDrive/Pictures/c.jpg"), clients_),
            (CloudState{"onedrive", false, std::nullopt}));
  EXPECT_EQ(clients_.asked, 0);
}

TEST_F(ExplainCloudFileTest, TheClientsAnswersGiveTheSentence) {
  const auto file = placeholder("OneDrive/Pictures/d.jpg");
  const std::string folder = (dir_ / "OneDrive").string();
  struct Case {
    std::optional<bool> running;
    std::optional<std::vector<std::string>> folders;
    std::optional<std::string> problem;
  };
  // An unset optional means the client could not tell and gives no problem, while an empty folder
  // list does give one. The folder "One" begins the text "OneDrive" without being a parent of the
  // file, so it must not match.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt},  // the process list cannot be read
      {false, std::vector<std::string>{folder}, std::string(kOneDriveNotRunning)},
      {true, std::nullopt, std::nullopt},  // the folders cannot be found out
      {true, std::vector<std::string>{}, std::string(kOneDriveNotSignedIn)},
      {true, std::vector<std::string>{(dir_ / "One").string()}, std::string(kOneDriveNotSignedIn)},
      {true, std::vector<std::string>{folder + "/"}, std::nullopt},
      // The synced folder is a local one: other capitals or a '\\' name another folder.
      {true, std::vector<std::string>{(dir_ / "onedrive").string()}, std::string(kOneDriveNotSignedIn)},
      {true, std::vector<std::string>{(dir_ / "ONEDRIVE").string()}, std::string(kOneDriveNotSignedIn)},
      {true, std::vector<std::string>{dir_.string() + "\\OneDrive"}, std::string(kOneDriveNotSignedIn)},
      // Two accounts: the second holds the file.
      {true, std::vector<std::string>{"/elsewhere/OneDrive", folder}, std::nullopt},
  };
  // Both answers are set on each pass, since clients_ is shared and would keep those of the case
  // before.
  for (const auto& c : cases) {
    clients_.running = c.running;
    clients_.folders = c.folders;
    EXPECT_EQ(explain_cloud_file(file, clients_), (CloudState{"onedrive", true, c.problem}))
        << (c.problem ? *c.problem : "no problem");
  }
}

}  // namespace
}  // namespace moxel::app
