/*
 * Tells whether two paths lead to the same folder by device and inode number, whatever their
 * spelling. Each path is probed into a word, the word is parsed into an identity, and the identity
 * is kept under the path. Comparisons read only those kept identities, so the paths must be looked
 * up beforehand.
 */
#include "index/same_folder.hpp"

#include <sys/stat.h>

#include <charconv>
#include <cstdint>

#include "core/files.hpp"

namespace moxel::index {

namespace {

// Has no colon, so parsing it yields no identity.
constexpr const char* kIdentityMissingWord = "missing";

// The whole text must be one number that fits: an empty text, "12x" or an overflow fails.
bool read_identity_number(std::string_view text, std::uint64_t& out) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

}  // namespace

std::string folder_identity_word(const std::string& path) {
  struct stat facts {};
  // `stat` follows symbolic links, so a link and its target get the same word. Every failure
  // counts as missing, denied access included.
  if (path.empty() || ::stat(path.c_str(), &facts) != 0) return kIdentityMissingWord;
  return std::to_string(static_cast<std::uint64_t>(facts.st_dev)) + ":" +
         std::to_string(static_cast<std::uint64_t>(facts.st_ino));
}

std::optional<FolderIdentity> identity_from_word(const std::optional<std::string>& word) {
  if (!word) return std::nullopt;
  const std::string_view text = *word;
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  // "42:7" gives device 42 and inode 7; "1:2:3" fails because "2:3" is not a number.
  if (!read_identity_number(text.substr(0, colon), device) || !read_identity_number(text.substr(colon + 1), inode))
    return std::nullopt;
  return FolderIdentity{static_cast<dev_t>(device), static_cast<ino_t>(inode)};
}

// Nearest parent first: "/a/b//c/" gives "/a/b", "/a" and "/", while the relative "a/b" gives just
// "a".
std::vector<std::string> folder_parents(std::string_view path) {
  const auto trimmed = [](std::string_view text) {
    while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
    return text;
  };
  std::vector<std::string> out;
  path = trimmed(path);
  // The root test ends the loop, since "/" would otherwise yield itself forever.
  for (std::size_t slash = path.rfind('/'); slash != std::string_view::npos && path != "/"; slash = path.rfind('/')) {
    path = slash == 0 ? std::string_view("/") : trimmed(path.substr(0, slash));
    out.emplace_back(path);
  }
  return out;
}

FolderProbes& folder_identity_probes() {
  static FolderProbes probes(folder_identity_word);
  return probes;
}

SameFolders SameFolders::look(const std::vector<std::string>& paths, FolderProbes& probes,
                              std::chrono::milliseconds wait) {
  SameFolders out;
  out.look_more(paths, probes, wait);
  return out;
}

void SameFolders::look_more(const std::vector<std::string>& paths, FolderProbes& probes,
                            std::chrono::milliseconds wait) {
  if (paths.empty()) return;
  const auto words = probes.answers(paths, wait);
  // Answers match paths by index. A path without a usable answer keeps the identity of an earlier
  // look.
  for (std::size_t i = 0; i < paths.size(); ++i)
    if (auto identity = identity_from_word(words[i])) identities_.insert_or_assign(paths[i], *identity);
}

bool SameFolders::same_folder(std::string_view a, std::string_view b) const {
  if (a == b) return true;
  const auto first = identities_.find(a);
  const auto second = identities_.find(b);
  // Unknown identities never match, so two missing folders with different paths are not the same.
  return first != identities_.end() && second != identities_.end() && first->second == second->second;
}

bool SameFolders::inside(std::string_view path, std::string_view folder) const {
  if (core::path_is_below(folder, path)) return true;
  // Finds a folder reached under another name, provided the parents were looked up too.
  for (const std::string& parent : folder_parents(path))
    if (same_folder(parent, folder)) return true;
  return false;
}

}  // namespace moxel::index
