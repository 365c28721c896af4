// Keeping an import and unpacking a zip against the tools a user would reach for: keeping 2,000
// files of 2 MB from a folder into a library folder on the same disk, every copy read back and
// compared, against the floor of that same work, `cp -r` followed by `diff -r` (which compares
// every copy byte for byte), and beside it `cp -r` alone (which reads nothing back, so its ratio
// follows the page cache); extracting a 1 GB zip of them into the Inbox
// against `unzip -q`. Each pair runs in this one process on the same files, the cache warm for both.
// MOXEL_BENCH_IMPORT_FILES and MOXEL_BENCH_IMPORT_MB scale the set down for a quick run.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "index/imports/import_sources.hpp"
#include "index/imports/keep_items.hpp"
#include "index/imports/zip_listing.hpp"
#include "index/library_db.hpp"
#include "index/library_folders.hpp"
#include "index/scan/scan_records.hpp"
#include "support/library_folders.hpp"

namespace {

using moxel::bench::env_or;
using moxel::bench::report_copy_speed;
using moxel::bench::run;
using moxel::bench::run_timed;
using moxel::bench::seconds_since;

using namespace moxel;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Camera-like bytes: incompressible, as JPEG data is.
void make_files(const fs::path& folder, int count, std::size_t size) {
  std::mt19937_64 random(42);
  std::vector<std::uint64_t> block(size / 8);
  for (int i = 0; i < count; ++i) {
    const fs::path dir = folder / "DCIM" / (std::to_string(100 + i / 500) + "MOXEL");
    fs::create_directories(dir);
    for (auto& word : block) word = random();
    char name[32];
    std::snprintf(name, sizeof name, "IMG_%04d.JPG", i);
    std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(block.data()), block.size() * 8);
  }
}

}  // namespace

int main() {
  const int files = env_or("MOXEL_BENCH_IMPORT_FILES", 2000);
  const std::size_t size = static_cast<std::size_t>(env_or("MOXEL_BENCH_IMPORT_MB", 2)) << 20;
  char pattern[] = "/var/tmp/moxel-import-bench-XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  const fs::path work = pattern;
  const fs::path card = work / "card";
  make_files(card, files, size);
  const double bytes = static_cast<double>(files) * static_cast<double>(size);

  // cp -r of the card, then every copy compared byte for byte with its original (the floor of a
  // verified copy), then the keep of the same files into a library folder.
  auto start = Clock::now();
  if (!run({"cp", "-r", card.string(), (work / "cp-copy").string()})) return 1;
  const double cp_seconds = seconds_since(start);
  start = Clock::now();
  if (!run({"diff", "-r", "-q", card.string(), (work / "cp-copy").string()})) return 1;
  const double verified_cp_seconds = cp_seconds + seconds_since(start);
  fs::remove_all(work / "cp-copy");

  auto opened = index::open_library_db((work / "moxel.db").string());
  if (!opened) return 1;
  index::LibraryDb db = std::move(opened).value();
  fs::create_directories(work / "Photos");
  auto dest = test_support::add_library_folder(db, (work / "Photos").string());
  auto card_folder = test_support::checked_source(card);
  if (!card_folder) return 1;
  auto source = index::add_source_folder(db, *card_folder, "vol:abcd1234", "Card");
  if (!dest || !source) return 1;
  index::KeepRequest request;
  request.source_id = *source;
  request.dest_folder_id = *dest;
  std::int64_t taken = 1'700'000'000;
  for (const auto& entry : fs::recursive_directory_iterator(card)) {
    if (!entry.is_regular_file()) continue;
    index::MediaFacts facts;
    facts.taken_at = taken;
    taken += 3600;
    auto id = index::upsert_photo(db, *source, entry.path().string(), static_cast<std::int64_t>(size), 1000, facts,
                                  facts.taken_at);
    if (!id) return 1;
    request.photo_ids.push_back(*id);
  }
  std::atomic<bool> stop{false};
  start = Clock::now();
  auto kept = index::keep_import_items(db, request, stop, nullptr);
  const double keep_seconds = seconds_since(start);
  if (!kept || kept->copied != static_cast<std::uint64_t>(files)) {
    std::fprintf(stderr, "the keep did not copy every file\n");
    return 1;
  }
  report_copy_speed("keep (verified copies)", keep_seconds, verified_cp_seconds, bytes, "cp + diff");
  report_copy_speed("keep beside an unread copy", keep_seconds, cp_seconds, bytes, "cp -r", 0.4);
  fs::remove_all(work / "Photos");

  // A zip of about 1 GB of the same files, unpacked by unzip and by the import.
  const int zip_files = std::max(1, static_cast<int>((1LL << 30) / static_cast<long long>(size)));
  std::vector<std::string> zip_args = {"zip", "-q", "-r", "-1", (work / "photos.zip").string(), "DCIM"};
  fs::path zip_source = work / "zip-source";
  make_files(zip_source, std::min(zip_files, files), size);
  if (!run(zip_args, zip_source)) return 1;
  fs::remove_all(zip_source);
  const double zip_bytes = static_cast<double>(std::min(zip_files, files)) * static_cast<double>(size);
  start = Clock::now();
  if (!run({"unzip", "-q", (work / "photos.zip").string(), "-d", (work / "unzipped").string()})) return 1;
  const double unzip_seconds = seconds_since(start);
  fs::remove_all(work / "unzipped");

  start = Clock::now();
  auto listing = index::list_zip_source(work / "photos.zip");
  auto reader = index::ZipReader::open(work / "photos.zip");
  if (!listing || !reader) return 1;
  const fs::path inbox_folder = work / "inbox" / "1-photos";
  fs::create_directories(inbox_folder);
  for (const auto& entry : listing->entries) {
    if (entry.status != index::ZipEntryStatus::Ready) continue;
    auto outcome = index::extract_zip_source(**reader, entry, inbox_folder, stop, nullptr);
    if (!std::holds_alternative<index::EntryExtracted>(outcome)) return 1;
  }
  const double extract_seconds = seconds_since(start);
  report_copy_speed("zip extraction into Inbox", extract_seconds, unzip_seconds, zip_bytes, "unzip -q");

  // Listing a zip of many small like-named entries (an exported collection's album folders),
  // against `unzip -l` of the same zip: the listing is one pass, whatever the names.
  const int entries = env_or("MOXEL_BENCH_ZIP_ENTRIES", 200'000);
  const fs::path many = work / "many.zip";
  const std::string script =
      "import zipfile\n"
      "z = zipfile.ZipFile('" +
      many.string() +
      "', 'w', zipfile.ZIP_STORED)\n"
      "for i in range(" +
      std::to_string(entries) +
      "):\n"
      "    z.writestr('Export/Google Photos/Album %d/IMG_0001.JPG' % (i % 40), b'x')\n";
  if (!run({"python3", "-c", script})) return 1;
  start = Clock::now();
  bench::RunOptions quiet;
  quiet.discard_output = true;
  if (!run_timed({"unzip", "-l", many.string()}, quiet).ok) return 1;
  const double unzip_list_seconds = seconds_since(start);
  start = Clock::now();
  auto many_listing = index::list_zip_source(many);
  const double list_seconds = seconds_since(start);
  if (!many_listing) return 1;
  std::printf("%-28s %8.2f s  %7d entries  %-10s %8.2f s                ratio %.2f\n", "zip listing", list_seconds,
              entries, "unzip -l", unzip_list_seconds, unzip_list_seconds / list_seconds);
  fs::remove_all(work);
  return 0;
}
