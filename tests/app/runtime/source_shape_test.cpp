// The shape the sources keep: each shared concern is done in its one helper and nowhere else, and
// none of the forms that hide a failure or a missing piece comes back. Read from the files of src/.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/setting_keys.hpp"

namespace moxel::app {
namespace {

namespace fs = std::filesystem;

struct SourceFile {
  std::string path;  // under the source folder, "src/index/settings.cpp"
  std::string text;
};

const std::vector<SourceFile>& source_files() {
  static const std::vector<SourceFile> files = [] {
    std::vector<SourceFile> out;
    const fs::path root = MOXEL_SOURCE_DIR;
    for (const auto& entry : fs::recursive_directory_iterator(root / "src")) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path());
      out.push_back({fs::relative(entry.path(), root).string(),
                     std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())});
    }
    return out;
  }();
  return files;
}

// The files whose text matches `pattern`.
std::set<std::string> files_matching(const std::regex& pattern) {
  std::set<std::string> found;
  for (const SourceFile& file : source_files())
    if (std::regex_search(file.text, pattern)) found.insert(file.path);
  return found;
}

TEST(SourceShapeTest, EachSharedConcernLivesInItsOneHelper) {
  ASSERT_GT(source_files().size(), 300u);
  struct Concern {
    const char* what;
    std::regex pattern;
    std::set<std::string> allowed;
  };
  const Concern concerns[] = {
      {"raw settings SQL", std::regex(R"(\b(FROM|INTO|JOIN|UPDATE)\s+settings\b)"), {"src/index/settings.cpp"}},
      {"an exclusive create", std::regex(R"(\bO_EXCL\b)"), {"src/core/file_writes.cpp"}},
      {"a curl handle", std::regex(R"(\bcurl_easy_init\b)"), {"src/core/http_client.cpp"}},
      // A look into a hung file system cannot be stopped; a worker dropped from inside itself
      // cannot join itself. Every other thread is joined by its owner.
      {"a detached thread",
       std::regex(R"(\.detach\(\))"),
       {"src/index/scan/folder_probes.cpp", "src/core/worker_thread.cpp"}},
      // The data folder has one layout: each name inside it is spelled in one place.
      {"a name inside the data folder",
       std::regex(
           R"re(/ "(moxel\.db|places\.db|thumbs|posters|faces|inbox|tiles|mosaic|models|part-folders|slideshow|mail-temp|run)")re"),
       {"src/core/data_layout.hpp"}},
      {"the civil date of a day count", std::regex(R"(\b719468\b)"), {"src/core/calendar.cpp"}},
      {"a decimal read digit by digit",
       std::regex(R"(numeric_limits<std::uint64_t>::max\(\) - digit\) / 10)"),
       {"src/core/text.cpp"}},
      {"the library's facts of read metadata", std::regex(R"(facts\.\w+ = meta\.)"), {"src/analysis/media_facts.cpp"}},
      {"a record of one id argument",
       std::regex(R"(std::tuple\{core::json_field\("id", &\w*Args::id\)\}; \})"),
       {"src/app/runtime/declared_command.hpp"}},
  };
  for (const Concern& c : concerns) EXPECT_EQ(files_matching(c.pattern), c.allowed) << c.what;
}

TEST(SourceShapeTest, ASettingsStandInIsReadOnlyThroughItsKey) {
  for (const core::SettingKey& key : core::kSettingKeys) {
    if (key.test_variable.empty()) continue;
    const std::regex quoted("\"" + std::string(key.test_variable) + "\"");
    EXPECT_EQ(files_matching(quoted), std::set<std::string>{"src/core/setting_keys.hpp"}) << key.test_variable;
  }
}

TEST(SourceShapeTest, NoFailureIsCastAwayAndNoFileIsEmpty) {
  EXPECT_EQ(files_matching(std::regex(R"(\(void\) ?[A-Za-z_][A-Za-z_0-9:]*\()")), std::set<std::string>{});
  EXPECT_EQ(files_matching(std::regex(R"(answer_not_built)")), std::set<std::string>{});
  EXPECT_EQ(files_matching(std::regex(R"(\[\[maybe_unused\]\][^;]*= ::write\()")), std::set<std::string>{});
  // The picture module's files are held by core::FileHandle and closed through core::close_file.
  std::set<std::string> closed_by_hand;
  for (const std::string& path : files_matching(std::regex(R"(::close\()")))
    if (path.starts_with("src/image/")) closed_by_hand.insert(path);
  EXPECT_EQ(closed_by_hand, std::set<std::string>{});
  std::set<std::string> empty;
  for (const SourceFile& file : source_files())
    if (file.text.empty()) empty.insert(file.path);
  EXPECT_EQ(empty, std::set<std::string>{});
}

}  // namespace
}  // namespace moxel::app
