// The layers of src/app, read from the includes of its files: the runtime names no other folder,
// no feature reaches into the shell or the catalogue above it, the tools that make pictures stand
// side by side, and no two folders include each other by any path.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace moxel::app {
namespace {

namespace fs = std::filesystem;

struct Include {
  std::string file;    // under src/
  std::string header;  // as written, "app/<folder>/<name>.hpp"
};

std::vector<Include> app_includes() {
  const fs::path app = fs::path(MOXEL_SOURCE_DIR) / "src" / "app";
  const std::regex include(R"(^\s*#\s*include\s+"(app/[a-z_]+/[a-z_]+\.hpp)\")");
  std::vector<Include> out;
  for (const auto& entry : fs::recursive_directory_iterator(app)) {
    const std::string ext = entry.path().extension().string();
    if (ext != ".hpp" && ext != ".cpp") continue;
    std::ifstream in(entry.path());
    std::string line;
    std::smatch m;
    while (std::getline(in, line))
      if (std::regex_search(line, m, include))
        out.push_back({fs::relative(entry.path(), app.parent_path()).string(), m[1].str()});
  }
  return out;
}

std::string folder_of(const std::string& path) {
  // "app/<folder>/..."
  const std::size_t start = path.find('/') + 1;
  return path.substr(start, path.find('/', start) - start);
}

bool is_feature(const std::string& folder) { return folder != "runtime" && folder != "shell" && folder != "dispatch"; }

TEST(AppLayersTest, TheRuntimeNamesNoFolderAndNoFeatureReachesAboveItself) {
  const std::vector<Include> includes = app_includes();
  ASSERT_GT(includes.size(), 100u);
  for (const Include& i : includes) {
    const std::string from = folder_of(i.file), to = folder_of(i.header);
    if (from == "runtime") {
      EXPECT_EQ(to, "runtime") << i.file << " includes " << i.header;
    }
    if (is_feature(from)) {
      EXPECT_NE(to, "dispatch") << i.file << " includes " << i.header;
      EXPECT_NE(to, "shell") << i.file << " includes " << i.header;
    }
    if (from == "dispatch") {
      EXPECT_TRUE(to == "dispatch" || to == "runtime") << i.file << " includes " << i.header;
    }
  }
}

// The tools that make pictures stand side by side on what they share (the save path, the page's
// turn, the Save window's choices), so that a change in one ripples into none of the others.
TEST(AppLayersTest, TheMakersOfPicturesStandOnNoneOfEachOther) {
  const std::set<std::string> makers = {"edits", "collage", "mosaic"};
  int shared = 0;
  for (const Include& i : app_includes()) {
    const std::string from = folder_of(i.file), to = folder_of(i.header);
    if (!makers.count(from)) continue;
    if (to == "pictures") ++shared;
    if (from != to) {
      EXPECT_FALSE(makers.count(to)) << i.file << " includes " << i.header;
    }
  }
  EXPECT_GT(shared, 0) << "the makers of pictures no longer share the save path";
}

TEST(AppLayersTest, NoTwoFoldersIncludeEachOther) {
  std::map<std::string, std::set<std::string>> edges;
  for (const Include& i : app_includes()) {
    const std::string from = folder_of(i.file), to = folder_of(i.header);
    if (from == to) continue;
    edges[from].insert(to);
  }
  // A depth-first walk; a folder met again while it is still on the path closes a cycle.
  std::map<std::string, int> mark;  // 1 on the path, 2 done
  std::vector<std::string> path;
  std::string cycle;
  std::function<void(const std::string&)> visit = [&](const std::string& folder) {
    mark[folder] = 1;
    path.push_back(folder);
    for (const std::string& next : edges[folder]) {
      if (!cycle.empty()) break;
      if (mark[next] == 1) {
        for (auto it = std::find(path.begin(), path.end(), next); it != path.end(); ++it) cycle += *it + " -> ";
        cycle += next;
      } else if (mark[next] == 0) {
        visit(next);
      }
    }
    path.pop_back();
    mark[folder] = 2;
  };
  for (const auto& [folder, targets] : edges)
    if (mark[folder] == 0 && cycle.empty()) visit(folder);
  EXPECT_EQ(cycle, "");
}

}  // namespace
}  // namespace moxel::app
