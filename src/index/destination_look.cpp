/*
 * A destination is examined by a probe that packs its findings into one short word, which is then
 * parsed back into facts. look_at_destination ties the two together: it waits a limited time for
 * the word from the probe table and turns a missing or unreadable word into the same refusal. The
 * writer and the parser share one format, so a change to either needs the other.
 */
#include "index/destination_look.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <charconv>
#include <filesystem>

namespace moxel::index {

namespace {

constexpr std::string_view kUnknownFree = "-";

// Climbs from the path to the nearest folder that exists, because a destination may not have been
// created yet. stat follows links, so a link to a folder ends the climb.
std::optional<std::uint64_t> free_bytes_at(const std::filesystem::path& path) {
  std::filesystem::path at = path;
  for (;;) {
    struct stat facts {};
    if (::stat(at.c_str(), &facts) == 0 && S_ISDIR(facts.st_mode)) break;
    if (!at.has_parent_path() || at.parent_path() == at) break;
    at = at.parent_path();
  }
  struct statvfs volume {};
  if (::statvfs(at.c_str(), &volume) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(volume.f_bavail) * static_cast<std::uint64_t>(volume.f_frsize);
}

}  // namespace

std::string destination_facts_word(const std::string& path) {
  // lstat looks at the link itself, so a link whose target is gone still counts as something at
  // the path.
  struct stat facts {};
  const bool exists = !path.empty() && ::lstat(path.c_str(), &facts) == 0;
  const auto free = free_bytes_at(path.empty() ? std::filesystem::path(".") : std::filesystem::path(path));
  return std::string(exists ? "1 " : "0 ") + (free ? std::to_string(*free) : std::string(kUnknownFree));
}

std::optional<DestinationFacts> destination_facts_from_word(std::string_view word) {
  if (word.size() < 3 || (word[0] != '0' && word[0] != '1') || word[1] != ' ') return std::nullopt;
  DestinationFacts out;
  out.exists = word[0] == '1';
  const std::string_view free = word.substr(2);
  if (free == kUnknownFree) return out;
  std::uint64_t bytes = 0;
  const auto [end, error] = std::from_chars(free.data(), free.data() + free.size(), bytes);
  // The number must fill the rest of the word: "1 12x" is refused, not read as 12.
  if (error != std::errc() || end != free.data() + free.size()) return std::nullopt;
  out.free_bytes = bytes;
  return out;
}

FolderProbes& destination_probes() {
  static FolderProbes probes(destination_facts_word);
  return probes;
}

core::Result<DestinationFacts> look_at_destination(const std::string& path, FolderProbes& probes,
                                                   std::chrono::milliseconds wait) {
  const auto word = probes.answer(path, wait);
  if (!word) return folder_does_not_answer(path);
  if (auto facts = destination_facts_from_word(*word)) return *facts;
  // A probe of another kind cannot tell; the place is taken as one that does not answer.
  return folder_does_not_answer(path);
}

}  // namespace moxel::index
