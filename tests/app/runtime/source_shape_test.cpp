// The shape the sources keep: each shared concern is done in its one helper and nowhere else, and
// none of the forms that hide a failure or a missing piece comes back. Read from the files of src/,
// of the front end's ui/src/ and of the tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/environment.hpp"

namespace moxel::app {
namespace {

namespace fs = std::filesystem;

struct SourceFile {
  std::string path;  // under the source folder, "src/index/settings.cpp"
  std::string text;
};

// The code files below `folder` of the source tree (pictures, data and the front end's packages left out).
const std::vector<SourceFile>& files_below(const std::string& folder) {
  static std::map<std::string, std::vector<SourceFile>> read;
  auto [place, fresh] = read.try_emplace(folder);
  if (!fresh) return place->second;
  const fs::path root = MOXEL_SOURCE_DIR;
  const std::set<std::string> code = {".cpp", ".hpp", ".h",   ".c",   ".ts",   ".svelte",
                                      ".mjs", ".js",  ".css", ".txt", ".cmake"};
  for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
    if (!entry.is_regular_file() || !code.contains(entry.path().extension().string())) continue;
    if (entry.path().string().find("node_modules") != std::string::npos) continue;
    std::ifstream in(entry.path());
    place->second.push_back({fs::relative(entry.path(), root).string(),
                             std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())});
  }
  return place->second;
}

const std::vector<SourceFile>& source_files() { return files_below("src"); }

// The files below `folder` whose text matches `pattern`.
std::set<std::string> files_matching(const std::regex& pattern, const std::string& folder = "src") {
  std::set<std::string> found;
  for (const SourceFile& file : files_below(folder))
    if (std::regex_search(file.text, pattern)) found.insert(file.path);
  return found;
}

// The names the data folder's one layout spells, each joined to the folder as `data / "NAME"`.
std::vector<std::string> data_folder_names() {
  std::vector<std::string> names;
  const std::regex joined(R"re(\bdata / "([^"]+)")re");
  for (const SourceFile& file : source_files()) {
    if (file.path != "src/core/data_layout.hpp") continue;
    for (std::sregex_iterator it(file.text.begin(), file.text.end(), joined), end; it != end; ++it)
      names.push_back((*it)[1].str());
  }
  return names;
}

// `names` as regex alternatives, each matched as it is spelled.
std::string any_of(const std::vector<std::string>& names) {
  std::string alternatives;
  for (const std::string& name : names) {
    if (!alternatives.empty()) alternatives += '|';
    for (char c : name) {
      if (std::string_view(R"(\^$.|?*+()[]{})").find(c) != std::string_view::npos) alternatives += '\\';
      alternatives += c;
    }
  }
  return alternatives;
}

// The data folder has one layout: each name inside it is spelled in one place. Every name the
// layout spells is refused where a path is joined to it elsewhere; those that no other text has
// reason to hold (a word such as "faces" is also a record's key) are refused anywhere.
std::string data_folder_name_pattern() {
  const std::vector<std::string> layout = data_folder_names();
  const std::vector<std::string> distinctive = {"instance.lock",       "page-origin",          "webview",
                                                "standin-calls.jsonl", "standin-chooser.txt",  "standin-cloud.txt",
                                                "standin-drives.txt",  "desktop-standin.json", "saver-standin.txt",
                                                "schedule-standin.txt"};
  EXPECT_FALSE(layout.empty());
  for (const std::string& name : distinctive)
    EXPECT_NE(std::find(layout.begin(), layout.end(), name), layout.end()) << name << " is not in the layout";
  return "/ \"(" + any_of(layout) + ")\"|\"(" + any_of(distinctive) + ")\"";
}

TEST(SourceShapeTest, EachSharedConcernLivesInItsOneHelper) {
  ASSERT_GT(source_files().size(), 300u);
  struct Concern {
    const char* what;
    std::regex pattern;
    std::set<std::string> allowed;
  };
  const Concern concerns[] = {
      // The file's own triggers, which keep the master copy area as the settings change, read the
      // table in the file's format.
      {"raw settings SQL",
       std::regex(R"(\b(FROM|INTO|JOIN|UPDATE)\s+settings\b)"),
       {"src/index/settings.cpp", "src/index/schema.cpp"}},
      {"an exclusive create", std::regex(R"(\bO_EXCL\b)"), {"src/core/file_writes.cpp"}},
      {"a curl handle", std::regex(R"(\bcurl_easy_init\b)"), {"src/core/http_client.cpp"}},
      // libcurl's own description of a failure goes to the log; sentences take the plain reason
      // of core/outside_failures.hpp.
      {"libcurl's text of a failure",
       std::regex(R"(\bcurl_easy_strerror\b|\bCURLOPT_ERRORBUFFER\b)"),
       {"src/core/http_client.cpp"}},
      // A file that could not be read is named with the plain reason of core/read_failures.hpp,
      // never with a decoder's or the system's words; the scan's sentence names folders.
      {"an unreadable file's reason spelt by hand",
       std::regex(R"(could not be read: " \+ (?!(core::)?read_failure_reason\())"),
       {"src/index/scan/folder_scanner.cpp"}},
      // A look into a hung file system cannot be stopped; a worker dropped from inside itself
      // cannot join itself. Every other thread is joined by its owner.
      {"a detached thread",
       std::regex(R"(\.detach\(\))"),
       {"src/index/scan/folder_probes.cpp", "src/core/worker_thread.cpp"}},
      {"a name inside the data folder", std::regex(data_folder_name_pattern()), {"src/core/data_layout.hpp"}},
      {"the civil date of a day count", std::regex(R"(\b719468\b)"), {"src/core/calendar.cpp"}},
      {"a decimal read digit by digit",
       std::regex(R"(numeric_limits<std::uint64_t>::max\(\) - digit\) / 10)"),
       {"src/core/text.cpp"}},
      {"the library's facts of read metadata", std::regex(R"(facts\.\w+ = meta\.)"), {"src/analysis/media_facts.cpp"}},
      // Every folder row comes from a path the folder checks made, through the one writer.
      {"a new folders row",
       std::regex(R"(\b(INSERT|REPLACE)\b[^;"]*\bINTO\s+folders\b)", std::regex::ECMAScript | std::regex::icase),
       {"src/index/library_folders.cpp"}},
      {"a record of one id argument",
       std::regex(R"(std::tuple\{core::json_field\("id", &\w*Args::id\)\}; \})"),
       {"src/app/runtime/declared_command.hpp"}},
  };
  for (const Concern& c : concerns) EXPECT_EQ(files_matching(c.pattern), c.allowed) << c.what;
}

// The system's text of a failure ("No such file or directory (os error 2)") is for the log: a
// sentence the user reads gives the cause in plain words (core/read_failures.hpp for a file that
// could not be read, core/write_failures.hpp for one that could not be written). No sentence is
// made from that text, nor from the detail of an error that may hold it, and neither reason keeps it.
TEST(SourceShapeTest, NoSystemTextOfAFailureIsPutIntoAUserSentence) {
  const std::regex into_a_sentence(
      R"((\binvalid|\bsentence)\([^;]*?(os_error_text\(|\bstrerror|\bec\.message\(\)|"[^"]*\(os error|\(" \+ [\w.]*\.error\(\)\.detail\(\)))");
  EXPECT_EQ(files_matching(into_a_sentence), std::set<std::string>{});
  // A problem text of a report ("{name}: kept, but … ({reason})") takes the plain reason as well.
  EXPECT_EQ(files_matching(std::regex(R"(\(" \+ (core::)?os_error_text\()")), std::set<std::string>{});
  const std::set<std::string> reasons = {"src/core/read_failures.cpp", "src/core/write_failures.cpp"};
  std::set<std::string> reasons_with_system_text;
  for (const std::string& path : files_matching(std::regex(R"(\bos_error_text\()")))
    if (reasons.contains(path)) reasons_with_system_text.insert(path);
  EXPECT_EQ(reasons_with_system_text, std::set<std::string>{});
}

// A word the page sends from a closed set is read as an enumeration (json_variants, with
// json_refusal's sentence), so that a word outside the set is refused by the reader and the front
// end's types list the set; a text compared with a word in the command layer would take any other
// word as some choice. The texts compared here come from elsewhere: a route's path, the system, a
// status of our own.
TEST(SourceShapeTest, AWordThePageSendsIsReadAsAnEnumeration) {
  const std::regex compared(R"re((==|!=) "[a-z][a-z0-9_-]*")re");
  std::set<std::string> found;
  for (const SourceFile& file : source_files())
    if (file.path.starts_with("src/app/") && std::regex_search(file.text, compared)) found.insert(file.path);
  const std::set<std::string> elsewhere = {
      "src/app/runtime/media_route.cpp",           // the first word of a media route's path
      "src/app/media/media_routes.cpp",            // a thumbnail route's word
      "src/app/activity/activity_feed.cpp",        // the model store's own status
      "src/app/find/find_commands.cpp",            // the model store's own status
      "src/app/share/onedrive_roots.cpp",          // a mount's provider as the system names it
      "src/app/export/export_job.cpp",             // a file's extension
      "src/app/mail/email_program.cpp",            // the mail route chosen here
      "src/app/shell/application.cpp",             // the names of the toolkit's threads
      "src/app/windows/window_menu_commands.cpp",  // the calling window's label
  };
  EXPECT_EQ(found, elsewhere);
}

// A service is reached only through a declaration that names it where its user is made: a
// command's (state_command.hpp), a route's (route_using), a callable's made before set-up
// (once_provided), and the router's copy of what every route reads. A body that looked a service
// up itself would use one its declaration does not show.
TEST(SourceShapeTest, AServiceIsReachedOnlyThroughTheDeclarationThatNamesIt) {
  const std::set<std::string> declarations = {
      "src/app/runtime/services.hpp",     // the look-up itself and once_provided
      "src/app/runtime/media_route.hpp",  // route_using
      "src/app/runtime/media_route.cpp",  // the router's copy of what every route reads
  };
  EXPECT_EQ(files_matching(std::regex(R"(\bservices_of\s*<)")), declarations);
}

TEST(SourceShapeTest, TheFrontEndAndTheTestsKeepTheirSharedPiecesInOneHelper) {
  ASSERT_GT(files_below("ui/src").size(), 150u);
  ASSERT_GT(files_below("tests").size(), 250u);
  struct Concern {
    const char* what;
    const char* folder;
    std::regex pattern;
    std::set<std::string> allowed;
  };
  const Concern concerns[] = {
      // A listener takes the payload type its event is declared with, never one of its own.
      {"a payload type named at a listener", "ui/src", std::regex(R"(\bonEvent<)"), {"ui/src/api/events.ts"}},
      {"a Transfer tool's column",
       "ui/src",
       std::regex(R"(padding: 16px 20px;\s*max-width: 640px)"),
       {"ui/src/transfer/TransferTool.svelte"}},
      {"a chip's look",
       "ui/src",
       std::regex(R"(border-radius: 10px;\s*background: var\(--button-bg\);\s*border: 1px)"),
       {"ui/src/browse/Chip.svelte"}},
      {"a button drawn as a text link",
       "ui/src",
       std::regex(R"(\.link\s*\{[^}]*background: none|background: none;\s*color: var\(--accent\))"),
       {"ui/src/app.css"}},
      {"a filter set's name field",
       "ui/src",
       std::regex(R"(Type a name for the filter set)"),
       {"ui/src/browse/FilterSetDialog.svelte"}},
      {"a temporary folder made by hand",
       "tests",
       std::regex(R"(\bmkdtemp\(|\btemp_directory_path\(\))"),
       {"tests/support/temp_folder.hpp"}},
      {"the program and its browser started by hand",
       "tests",
       std::regex(R"(\.ready\.catch\()"),
       {"tests/e2e/moxel.mjs"}},
  };
  for (const Concern& c : concerns) EXPECT_EQ(files_matching(c.pattern, c.folder), c.allowed) << c.what;
}

// A local path has one separator, "/"; a "\" is a character of a name. Only these take "\" beside
// "/" as a separator or as a character a name may not hold: the names of OneDrive items, the names
// inside an archive the import unpacks (which some programs write with "\"), and the characters a
// saved picture's typed name may not hold.
TEST(SourceShapeTest, OnlySlashSeparatesALocalPath) {
  const std::regex line_comment(R"((^|\s)//[^\n]*)");
  const std::regex both_separators(R"re('/'[^\n;]{0,80}'\\\\'|'\\\\'[^\n;]{0,80}'/'|"/\\\\"|"\\\\/")re");
  std::set<std::string> found;
  for (const SourceFile& file : source_files()) {
    const std::string code = std::regex_replace(file.text, line_comment, "$1");
    if (std::regex_search(code, both_separators)) found.insert(file.path);
  }
  EXPECT_EQ(found, (std::set<std::string>{"src/core/cloud_refs.cpp", "src/index/imports/zip_listing.cpp",
                                          "src/app/pictures/saved_pictures.cpp"}));
}

// One import line per module and kind (types or values) in a front-end file: a second one is a
// twin the next change forgets.
TEST(SourceShapeTest, AFrontEndFileImportsEachModuleOnce) {
  const std::regex import_line(R"((?:^|\n)\s*import (type )?[^;]*? from '([^']+)';)");
  std::set<std::string> twice;
  for (const SourceFile& file : files_below("ui/src")) {
    std::set<std::string> seen;
    for (std::sregex_iterator it(file.text.begin(), file.text.end(), import_line), end; it != end; ++it)
      if (!seen.insert((*it)[1].str() + (*it)[2].str()).second) twice.insert(file.path + ": " + (*it)[2].str());
  }
  EXPECT_EQ(twice, std::set<std::string>{});
}

// The environment is read in one module, from one list: a variable a test sets is spelled there
// once, so the start log can name each one that is in effect.
TEST(SourceShapeTest, TheEnvironmentIsReadOnlyThroughItsOneList) {
  EXPECT_EQ(files_matching(std::regex(R"(\b(secure_)?getenv\b|\benviron\b)")),
            std::set<std::string>{"src/core/environment.cpp"});
  for (const core::EnvVariable& variable : core::kEnvVariables) {
    if (variable.use != core::EnvUse::Test) continue;
    const std::regex quoted("\"" + std::string(variable.name) + "\"");
    EXPECT_EQ(files_matching(quoted), std::set<std::string>{"src/core/environment.hpp"}) << variable.name;
  }
}

// A `catch (...)` that carries on says what it caught in the log, or hands the exception on; one
// that only answers a sentence of its own hides the cause from whoever reads the log.
TEST(SourceShapeTest, EachCatchAllNamesWhatItCaughtOrHandsItOn) {
  const std::regex catch_all(R"(catch \(\.\.\.\) \{)");
  const std::regex names_it(R"(\blog_caught_exception\(|\bcurrent_exception(_text)?\(\))");
  std::set<std::string> silent;
  std::size_t seen = 0;
  for (const SourceFile& file : source_files()) {
    for (std::sregex_iterator it(file.text.begin(), file.text.end(), catch_all), end; it != end; ++it) {
      ++seen;
      // The block, up to its closing brace.
      std::size_t at = static_cast<std::size_t>(it->position() + it->length());
      for (int depth = 1; at < file.text.size() && depth > 0; ++at)
        depth += file.text[at] == '{' ? 1 : file.text[at] == '}' ? -1 : 0;
      const std::string block =
          file.text.substr(static_cast<std::size_t>(it->position()), at - static_cast<std::size_t>(it->position()));
      if (!std::regex_search(block, names_it)) silent.insert(file.path);
    }
  }
  EXPECT_GT(seen, 20u);
  // The one that makes the text of what was caught.
  EXPECT_EQ(silent, std::set<std::string>{"src/core/core_error.cpp"});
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
