/*
 * Works out where the running user's standard folders are and which mounted drives stand apart
 * from the system's. For the folders, the text of user-dirs.dirs is parsed twice: once for usable
 * paths, once for the keys it mentions at all, so that a key set to the home folder can be told
 * from one that is absent. One lookup then settles each folder from these two lists, the asking
 * callback and the default name. Drives come from a separate filter over the mount table, which
 * shares no state with the folder lookup. Failed lookups leave a value empty and are not reported
 * as errors.
 */
#include "platform/known_folders.hpp"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>

#include "core/environment.hpp"
#include "platform/child_programs.hpp"
#include "platform/cloud_mounts.hpp"

namespace moxel::platform {

namespace {

namespace fs = std::filesystem;

// A carriage return is cut only at the end, so a file with CRLF line endings parses like one with
// plain line feeds. The result is a copy, which lets callers pass temporaries.
std::string trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return std::string(text);
}

// A file that cannot be opened gives an empty text, which then names no folders.
std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The error-code overload makes a missing or unreachable path count as false instead of throwing.
bool is_directory(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// The keys a user-dirs.dirs text sets, whatever their value ("PICTURES" for XDG_PICTURES_DIR=…).
std::vector<std::string> keys_of_user_dirs(const std::string& text) {
  std::vector<std::string> keys;
  std::istringstream lines{text};
  for (std::string line; std::getline(lines, line);) {
    const std::string item = trim(line);
    const std::size_t eq = item.find('=');
    if (item.empty() || item.front() == '#' || eq == std::string::npos) continue;
    const std::string key = trim(item.substr(0, eq));
    // The prefix and suffix take four characters each, so a length above 8 leaves at least one for
    // the name and keeps them from overlapping: "XDG_DIR" has 7 and is passed over.
    if (key.size() > 8 && key.starts_with("XDG_") && key.ends_with("_DIR"))
      keys.push_back(key.substr(4, key.size() - 8));
  }
  return keys;
}

std::string last_name(const std::string& path) { return fs::path(path).filename().string(); }

}  // namespace

std::vector<std::pair<std::string, std::string>> parse_user_dirs(std::string_view text, const std::string& home) {
  std::vector<std::pair<std::string, std::string>> out;
  std::istringstream lines{std::string(text)};
  for (std::string line; std::getline(lines, line);) {
    const std::string item = trim(line);
    if (item.empty() || item.front() == '#') continue;
    const std::size_t eq = item.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = trim(item.substr(0, eq));
    std::string value = trim(item.substr(eq + 1));
    if (!key.starts_with("XDG_") || !key.ends_with("_DIR")) continue;
    // The value must be quoted from end to end; anything after the closing quote drops the line.
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
    value = value.substr(1, value.size() - 2);
    std::string unescaped;
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (value[i] == '\\' && i + 1 < value.size()) ++i;
      unescaped += value[i];
    }
    std::string path;
    // With home "/home/u", "$HOME/Pics/" becomes "/home/u" + "/Pics/", and the loop below cuts it
    // to "/home/u/Pics". Cutting comes before the comparison with home, so "$HOME/" also counts as
    // the home folder.
    if (unescaped == "$HOME") path = home;
    else if (unescaped.starts_with("$HOME/")) path = home + unescaped.substr(5);
    else if (unescaped.starts_with("/")) path = unescaped;
    else continue;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path == home) continue;
    out.emplace_back(key.substr(4, key.size() - 8), path);
  }
  return out;
}

std::optional<std::string> ask_xdg_user_dir(const std::string& key) {
  ProgramRun run;
  run.arguments = {"xdg-user-dir", key};
  run.time_limit = std::chrono::milliseconds(2000);
  run.output_cap = 64 * 1024;
  auto outcome = run_program(run);
  if (!outcome || !outcome->succeeded()) return std::nullopt;
  // Only the first line counts; without a line break, find gives npos and substr takes the whole
  // output.
  std::string path = trim(outcome->output.substr(0, outcome->output.find('\n')));
  if (path.empty() || path.front() != '/') return std::nullopt;
  return path;
}

KnownFolders user_known_folders(const UserDirProgram& ask_program) {
  KnownFolders known;
  known.home = core::env_text(core::kEnvHome);
  if (!known.home) return known;
  const std::string home = *known.home;
  const fs::path config = core::env_text(core::kEnvConfigHome).value_or(home + "/.config");
  std::vector<std::pair<std::string, std::string>> named;
  bool have_file = false;
  {
    std::error_code ec;
    // An error here counts as no file, which lets the lookup below ask the program.
    have_file = fs::is_regular_file(config / "user-dirs.dirs", ec);
  }
  std::vector<std::string> declared;
  if (have_file) {
    const std::string text = read_text(config / "user-dirs.dirs");
    named = parse_user_dirs(text, home);
    declared = keys_of_user_dirs(text);
  }
  // A desktop that never ran xdg-user-dirs-update has no file (and `xdg-user-dir` answers the home
  // folder): the folders then have their default names under the home folder, when they exist.
  const auto pick = [&](const std::string& key, const char* default_name) -> std::optional<std::string> {
    // The first entry for a key wins, and its path is returned without checking that the folder
    // exists.
    for (const auto& [name, path] : named)
      if (name == key) return path;
    // Named but not as a folder of its own (the home folder itself): the user has none.
    if (std::find(declared.begin(), declared.end(), key) != declared.end()) return std::nullopt;
    // The program is asked only when there is no file at all; a key missing from an existing file
    // goes straight to the default name.
    if (!have_file && ask_program) {
      auto asked = ask_program(key);
      if (asked && *asked != home) return asked;
    }
    const std::string fallback = (fs::path(home) / default_name).string();
    if (is_directory(fallback)) return fallback;
    return std::nullopt;
  };
  known.pictures = pick("PICTURES", "Pictures");
  known.videos = pick("VIDEOS", "Videos");
  known.documents = pick("DOCUMENTS", "Documents");
  known.downloads = pick("DOWNLOAD", "Downloads");
  known.desktop = pick("DESKTOP", "Desktop");
  // The OneDrive clients keep their folder in the home folder ("OneDrive", "OneDrive - Work").
  std::error_code ec;
  std::vector<std::string> roots;
  // A home folder that cannot be listed yields no roots, and an error midway ends the loop with
  // those found so far.
  for (fs::directory_iterator it(home, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with("OneDrive") && is_directory(it->path().string())) roots.push_back(it->path().string());
  }
  // Directory order is unspecified, so sorting keeps the result steady between runs.
  std::sort(roots.begin(), roots.end());
  known.onedrive_roots = std::move(roots);
  return known;
}

std::vector<DriveRoot> other_drives_of(const std::vector<MountEntry>& mounts) {
  std::vector<DriveRoot> out;
  // The size test comes first so that the index stays in range. The slash test accepts "/mnt/usb"
  // but not "/mntx/usb", and "/mnt" itself is not under "/mnt".
  const auto under = [](const std::string& path, std::string_view base) {
    return path.size() > base.size() && path.starts_with(base) && path[base.size()] == '/';
  };
  for (const MountEntry& mount : mounts) {
    const std::string& at = mount.mount_point;
    const bool network = is_network_fs_type(mount.fs_type);
    const bool cloud = cloud_provider_of_mount(mount).has_value();
    const bool media = under(at, "/media") || under(at, "/run/media") || under(at, "/mnt");
    if (!network && !media && !cloud) continue;
    // Of several kept entries on one mount point, the first stays; entries filtered out above do
    // not count.
    bool seen = false;
    for (const DriveRoot& drive : out) seen = seen || drive.root == at;
    if (seen) continue;
    DriveRoot drive{at, std::nullopt, network || cloud};
    // "/media/u/BACKUP" is labelled "BACKUP". A network file system gets no label even under
    // "/mnt", while a cloud mount there that is not of a network type has both a label and the
    // network flag.
    if (media && !network) drive.label = last_name(at);
    out.push_back(std::move(drive));
  }
  return out;
}

std::vector<DriveRoot> other_drives() { return other_drives_of(this_process_mounts()); }

}  // namespace moxel::platform
