/*
 * Checks how model files are brought into a folder, and the tables that say which files a model
 * needs. A recording fetcher sits between the store and the real downloader, so a test sees which
 * addresses were asked for or can take the network away. The downloader talks to a loopback server
 * that serves small test models, and progress calls are collected as pairs of done and total
 * bytes. The last tests cover digest comparison and the replacement of the built-in lists by a
 * table file.
 */
#include "analysis/model_store.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "temp_folder.hpp"
#include "test_server.hpp"

namespace moxel::analysis {
namespace {

using testing::ModelServer;
using testing::read_bytes;
using testing::TempFolder;

// The test models' own digest table, with addresses on the loopback server.
std::vector<ModelFile> served_files(const ModelServer& server, const std::string& folder) {
  std::vector<ModelFile> files;
  std::ifstream digests(testing::kTestModels / "digests.txt");
  std::string path, sha;
  std::uint64_t size;
  while (digests >> path >> size >> sha) {
    // The slash is part of the prefix, so "clip" does not pick up a folder whose name merely
    // starts that way. "clip/vision.onnx" then becomes the name "vision.onnx".
    if (path.rfind(folder + "/", 0) != 0) continue;
    files.push_back({path.substr(folder.size() + 1), server.address("/models/" + path), sha, size});
  }
  return files;
}

// Notes the address before anything else, so a fetch that fails is recorded too. With no inner
// fetcher it fails each request, which shows whether the store tried to download.
struct RecordingFetcher : ModelFetcher {
  ModelFetcher* inner = nullptr;
  std::vector<std::string> addresses;
  core::Status fetch(const std::string& address, const ChunkSink& sink) override {
    addresses.push_back(address);
    if (inner == nullptr) return model_error("download failed: no network in this test");
    return inner->fetch(address, sink);
  }
};

class ModelStore : public ::testing::Test {
 protected:
  ModelServer server;
  TempFolder temp;
  DownloadModelFile download;
  RecordingFetcher fetcher;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> steps;
  // Returning true lets the work go on; the cancelling test passes a callback that returns false.
  ModelProgress progress = [this](std::uint64_t done, std::uint64_t total) {
    steps.emplace_back(done, total);
    return true;
  };
  std::filesystem::path folder() const { return temp.path() / "models" / "clip-b32-q8-1"; }
  // Points at the fixture's own downloader, which lives as long as the fetcher. Tests may swap it
  // or set it to null.
  void SetUp() override { fetcher.inner = &download; }
};

TEST_F(ModelStore, DownloadsThenVerifiesWithoutNetwork) {
  auto files = served_files(server, "clip");
  ASSERT_EQ(files.size(), 3u);
  auto done = ensure_model_files(folder(), files, fetcher, progress);
  ASSERT_TRUE(done.ok()) << done.error().detail();
  std::uint64_t total = 0;
  for (const auto& file : files) {
    total += file.size;
    EXPECT_EQ(read_bytes(folder() / file.name), read_bytes(testing::kTestModels / "clip" / file.name));
    // A finished download must leave its final name and no ".part" file beside it.
    EXPECT_FALSE(std::filesystem::exists(folder() / (file.name + ".part")));
  }
  ASSERT_FALSE(steps.empty());
  // The last step reports the full size of the three files, so progress ends at exactly 100
  // percent.
  EXPECT_EQ(steps.back(), std::make_pair(total, total));

  // Everything verifies now: no fetch at all, and progress moves one file at a time.
  fetcher.inner = nullptr;
  // Emptied so that what follows is judged on the second run alone.
  fetcher.addresses.clear();
  steps.clear();
  ASSERT_TRUE(ensure_model_files(folder(), files, fetcher, progress).ok());
  EXPECT_TRUE(fetcher.addresses.empty());
  ASSERT_EQ(steps.size(), 3u);
  // Each step adds a whole verified file: the first equals the first file's size and the third
  // equals the total.
  EXPECT_EQ(steps[0].first, files[0].size);
  EXPECT_EQ(steps[2].first, total);
}

TEST_F(ModelStore, RefetchesOnlyTheDamagedFileAndOverwritesAStalePart) {
  auto files = served_files(server, "clip");
  ASSERT_TRUE(ensure_model_files(folder(), files, fetcher, progress).ok());
  auto short_copy = read_bytes(folder() / files[1].name);
  // One byte less is enough to change the digest, so the file must be fetched again while the
  // other two are kept.
  short_copy.pop_back();
  std::ofstream(folder() / files[1].name, std::ios::binary | std::ios::trunc) << short_copy;
  // A leftover of 1,048,576 bytes. If the new download were appended to it or left its tail in
  // place, the digest check below would fail.
  std::ofstream(folder() / (files[1].name + ".part"), std::ios::binary) << std::string(1 << 20, 'x');
  fetcher.addresses.clear();
  ASSERT_TRUE(ensure_model_files(folder(), files, fetcher, progress).ok());
  EXPECT_EQ(fetcher.addresses, std::vector<std::string>{files[1].address});
  EXPECT_TRUE(file_matches_digest(folder() / files[1].name, files[1].sha256));
  EXPECT_FALSE(std::filesystem::exists(folder() / (files[1].name + ".part")));
}

TEST_F(ModelStore, FailuresGiveTheirTextsAndLeaveNoPartFile) {
  struct Case {
    const char* what;
    // Empty means the address from the digest list is kept.
    std::string address;  // for the first file
    bool wrong_digest;
    std::string expected_prefix;
  };
  const std::vector<Case> cases = {
      {"missing", server.address("/models/clip/absent.onnx"), false,
       "download failed: the server answered with an error (HTTP 404)"},
      {"wrong digest", "", true, "checksum mismatch for vision.onnx"},
      {"not http", "file:///etc/passwd", false, "download failed: "},
  };
  for (const auto& c : cases) {
    // A new folder for each case, so files left by one cannot count as present in the next.
    TempFolder place;
    auto files = served_files(server, "clip");
    // The third entry moves to the front and the first two follow. The changed file is then tried
    // first, and a single recorded address proves that the failure ended the run.
    std::rotate(files.begin(), files.begin() + 2, files.end());  // vision.onnx first
    ASSERT_EQ(files[0].name, "vision.onnx");
    if (!c.address.empty()) files[0].address = c.address;
    if (c.wrong_digest) files[0].sha256 = std::string(64, '0');
    fetcher.addresses.clear();
    auto result = ensure_model_files(place.path(), files, fetcher, progress);
    ASSERT_FALSE(result.ok()) << c.what;
    // rfind with position 0 matches at the start alone, so this asks whether the text begins with
    // the prefix. The rest of a download error may vary.
    EXPECT_EQ(result.error().detail().rfind(c.expected_prefix, 0), 0u) << c.what << ": " << result.error().detail();
    EXPECT_EQ(fetcher.addresses.size(), 1u) << c.what;  // later files are not attempted
    EXPECT_FALSE(std::filesystem::exists(place.path() / "vision.onnx")) << c.what;
    EXPECT_FALSE(std::filesystem::exists(place.path() / "vision.onnx.part")) << c.what;
  }
}

TEST_F(ModelStore, AStalledBodyFailsAlthoughTheTransferHasNoLimit) {
  // The connection gets 5 seconds and a silent body 1 second. The stall limit has to end this
  // transfer, since no limit on the total time would.
  DownloadModelFile impatient({.connect = std::chrono::seconds(5), .stall = std::chrono::seconds(1)});
  fetcher.inner = &impatient;
  std::vector<ModelFile> files = {{"vision.onnx", server.address("/stall"), std::string(64, '0'), 100}};
  auto result = ensure_model_files(folder(), files, fetcher, progress);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().detail().rfind("download failed: ", 0), 0u) << result.error().detail();
  EXPECT_FALSE(std::filesystem::exists(folder() / "vision.onnx.part"));
}

TEST_F(ModelStore, BlockedFoldersGiveCreateAndWriteTexts) {
  // A plain file named "models" stands where the parent folder should be, so the model folder
  // cannot be created. The stream is a temporary and closes at the end of the statement.
  std::ofstream(temp.path() / "models") << "in the way";
  auto blocked = ensure_model_files(folder(), served_files(server, "clip"), fetcher, progress);
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().detail().rfind("cannot create " + folder().string() + ": ", 0), 0u)
      << blocked.error().detail();

  // A folder where the part file should go keeps it from being made.
  auto place = temp.path() / "place";
  // A directory cannot be opened as a file for writing, so the part file fails even though the
  // folder itself is fine.
  std::filesystem::create_directories(place / "text.onnx.part");
  auto denied = ensure_model_files(place, served_files(server, "clip"), fetcher, progress);
  ASSERT_FALSE(denied.ok());
  EXPECT_EQ(denied.error().detail().rfind("cannot write " + (place / "text.onnx.part").string() + ": ", 0), 0u)
      << denied.error().detail();
}

TEST_F(ModelStore, CancellingStopsWithCancelled) {
  auto files = served_files(server, "clip");
  // The first progress call already says no, and the result must be the plain text "cancelled"
  // with no part file left behind.
  auto result = ensure_model_files(folder(), files, fetcher, [](std::uint64_t, std::uint64_t) { return false; });
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().detail(), "cancelled");
  EXPECT_FALSE(std::filesystem::exists(folder() / (files[0].name + ".part")));
}

TEST(ModelDigest, ComparesExactLowerCaseHex) {
  TempFolder temp;
  std::ofstream(temp.path() / "abc") << "abc";
  const std::string digest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  std::string upper = digest;
  // toupper takes an int that must fit an unsigned char, hence the cast before the call.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(file_matches_digest(temp.path() / "abc", digest));
  // The same digest in capitals is refused, so a digest in a table must be written in lower case.
  EXPECT_FALSE(file_matches_digest(temp.path() / "abc", upper));
  // 63 characters, the right digest without its first one: a partial match is not enough.
  EXPECT_FALSE(file_matches_digest(temp.path() / "abc", digest.substr(1)));
  // A file that is not there counts as a mismatch and not as an error of its own.
  EXPECT_FALSE(file_matches_digest(temp.path() / "absent", digest));
}

TEST(ModelTables, BuiltInListsKeepTheirOrderAndSizes) {
  const auto& search = builtin_model_files(kSearchModelVersion);
  ASSERT_EQ(search.size(), 3u);
  EXPECT_EQ(search[0].name, "vision.onnx");
  EXPECT_EQ(search[0].size, 89'117'001u);
  EXPECT_EQ(search[1].size, 64'504'507u);
  EXPECT_EQ(search[2].name, "tokenizer.json");
  EXPECT_EQ(search[2].size, 2'224'119u);
  const auto& faces = builtin_model_files(kFaceModelVersion);
  ASSERT_EQ(faces.size(), 2u);
  // The sum is checked instead of the two sizes, so a swap of the two face files would pass here.
  EXPECT_EQ(faces[0].size + faces[1].size, 38'928'942u);
  for (const auto* list : {&search, &faces})
    for (const auto& file : *list) {
      EXPECT_EQ(file.sha256.size(), 64u);
      EXPECT_EQ(file.address.rfind("https://", 0), 0u);
    }
}

TEST(ModelTables, ATableFileReplacesTheBuiltInLists) {
  TempFolder temp;
  // Two lines for two versions. Asking for the search version must give the first line alone,
  // which shows that rows are chosen by their version column.
  std::ofstream(temp.path() / "table") << "clip-b32-q8-1 vision.onnx http://127.0.0.1:1/v 12 " << std::string(64, 'a')
                                       << "\nother x.onnx http://127.0.0.1:1/x 1 " << std::string(64, 'b') << "\n";
  set_model_table(temp.path() / "table");
  auto files = model_files(kSearchModelVersion);
  // Put back before the checks, because a failing ASSERT returns at once and would leave the table
  // in force for later tests.
  set_model_table({});
  ASSERT_TRUE(files.ok()) << files.error().detail();
  ASSERT_EQ(files->size(), 1u);
  EXPECT_EQ((*files)[0].address, "http://127.0.0.1:1/v");
  EXPECT_EQ((*files)[0].size, 12u);
  // With the table gone the built-in list of three files is back, so the replacement lasts no
  // longer than the setting.
  auto builtin = model_files(kSearchModelVersion);
  ASSERT_TRUE(builtin.ok());
  EXPECT_EQ(builtin->size(), 3u);
}

}  // namespace
}  // namespace moxel::analysis
