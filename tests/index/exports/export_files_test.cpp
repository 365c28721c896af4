/*
 * Checks how an export puts files on disk, both single files and zip archives, in real temporary
 * folders. A single file is judged by the folder's sorted listing and the bytes read back. An
 * archive goes through a writer that is created, fed entries by begin, write and end, then
 * finished, and minizip reads the result as an independent reader. On both paths a name already
 * taken must survive, and failed or abandoned work must leave neither files nor open descriptors.
 */
#include "index/exports/export_files.hpp"

#include <gtest/gtest.h>
#include <minizip/unzip.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "library_fixture.hpp"
#include "support/open_descriptors.hpp"
#include "support/zip_headers.hpp"

namespace moxel::index {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Directory iteration has no fixed order, so the names are sorted to let a whole listing be
// compared at once, which is how a leftover temporary would show up.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The span borrows the string's memory. With a literal the string is a temporary that lives to the
// end of the full expression, so pass the result straight to the call and do not store it.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(ExportFiles, NumberedNames) {
  // Number 1 is the plain name; from 2 on the number goes before the extension. A leading dot
  // starts no extension, so .profile takes it at the end.
  EXPECT_EQ(export_numbered_name("moxel-list.csv", 1), "moxel-list.csv");
  EXPECT_EQ(export_numbered_name("moxel-list.csv", 3), "moxel-list (3).csv");
  EXPECT_EQ(export_numbered_name("notes", 2), "notes (2)");
  EXPECT_EQ(export_numbered_name(".profile", 2), ".profile (2)");
}

TEST(ExportFiles, WritingNeverReplacesAFileAndLeavesNoTemporary) {
  testing::TempDir dir;
  std::ofstream(dir.path() / "moxel-list.csv") << "the user's own";
  auto second = write_export_file(dir.path(), "moxel-list.csv", bytes_of("one"));
  ASSERT_EQ(second.error, 0);
  auto third = write_export_file(dir.path(), "moxel-list.csv", bytes_of("two"));
  ASSERT_EQ(third.error, 0);
  EXPECT_EQ(second.path.filename(), "moxel-list (2).csv");
  EXPECT_EQ(third.path.filename(), "moxel-list (3).csv");
  EXPECT_EQ(read_all(dir.path() / "moxel-list.csv"), "the user's own");
  EXPECT_EQ(read_all(third.path), "two");
  EXPECT_EQ(names_in(dir.path()),
            (std::vector<std::string>{"moxel-list (2).csv", "moxel-list (3).csv", "moxel-list.csv"}));
  EXPECT_EQ(export_error_text(ENOSPC), "the disk is full");
  EXPECT_EQ(export_error_text(EDQUOT), "the disk is full");
}

TEST(ExportFiles, WritingIntoAMissingFolderFailsCleanly) {
  testing::TempDir dir;
  auto put = write_export_file(dir.path() / "absent", "a.txt", bytes_of("x"));
  EXPECT_EQ(put.error, ENOENT);
  EXPECT_TRUE(names_in(dir.path()).empty());
}

struct ZipEntry {
  std::string name;
  int method = 0;
  unsigned flag = 0;
  unsigned long dos_date = 0;
  unsigned long external = 0;
  std::string bytes;
};

std::vector<ZipEntry> read_zip(const fs::path& path) {
  std::vector<ZipEntry> out;
  unzFile zip = unzOpen64(path.c_str());
  EXPECT_NE(zip, nullptr);
  if (!zip) return out;
  // An error ends this loop just as the end of the list does, so callers check the number of
  // entries or index with at().
  for (int at = unzGoToFirstFile(zip); at == UNZ_OK; at = unzGoToNextFile(zip)) {
    unz_file_info64 info{};
    char name[512];
    unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0);
    ZipEntry entry{name,
                   static_cast<int>(info.compression_method),
                   static_cast<unsigned>(info.flag),
                   info.dosDate,
                   info.external_fa,
                   {}};
    EXPECT_EQ(unzOpenCurrentFile(zip), UNZ_OK);
    char buffer[4096];
    // Zero is the end of the entry and a negative value an error; both stop the loop. minizip
    // compares the CRC on closing only when the entry was read to its end.
    for (int got; (got = unzReadCurrentFile(zip, buffer, sizeof buffer)) > 0;) entry.bytes.append(buffer, got);
    EXPECT_EQ(unzCloseCurrentFile(zip), UNZ_OK) << "CRC of " << entry.name;
    out.push_back(entry);
  }
  unzClose(zip);
  return out;
}

TEST(ExportZip, EntriesAreStoredUtf8AndDatedThenTheListDeflated) {
  testing::TempDir dir;
  const fs::path zip = dir.path() / "out.zip";
  auto writer = ExportZipWriter::create(zip);
  ASSERT_TRUE(writer.ok());
  const std::string photo(100'000, 'p');
  EXPECT_EQ((*writer)->begin_stored("2024/Fête.jpg", photo.size()), "");
  EXPECT_EQ((*writer)->write(photo.data(), photo.size()), "");
  EXPECT_EQ((*writer)->end_entry(), "");
  const std::string list = "file,folder\r\n" + std::string(5000, 'x');
  EXPECT_EQ((*writer)->begin_deflated("moxel-list.csv"), "");
  EXPECT_EQ((*writer)->write(list.data(), list.size()), "");
  EXPECT_EQ((*writer)->end_entry(), "");
  // Until finish, the archive must not be visible under its final name.
  EXPECT_FALSE(fs::exists(zip));
  auto finished = (*writer)->finish();
  ASSERT_TRUE(finished.ok());
  EXPECT_EQ(*finished, zip);
  writer->reset();
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.zip"});

  auto entries = read_zip(zip);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "2024/Fête.jpg");
  EXPECT_EQ(entries[0].method, 0);
  // Bit 11 of the flags marks the name as UTF-8.
  EXPECT_TRUE(entries[0].flag & (1u << 11));
  // The date is the upper 16 bits: year 0 << 9 | month 1 << 5 | day 1 is 0x21, and the time below
  // it is 0.
  EXPECT_EQ(entries[0].dos_date, 0x00210000ul);  // 1980-01-01 00:00:00
  EXPECT_EQ(entries[0].external, 0ul);
  EXPECT_EQ(entries[0].bytes, photo);
  EXPECT_EQ(entries[1].name, "moxel-list.csv");
  EXPECT_EQ(entries[1].method, 8);
  EXPECT_EQ(entries[1].bytes, list);
}

TEST(ExportZip, AnUnfinishedArchiveLeavesNothingAndAFileThatAppearedIsKept) {
  testing::TempDir dir;
  const fs::path zip = dir.path() / "out.zip";
  {
    // The block ends with the entry still open, so the destructor alone has to remove the partial
    // archive.
    auto writer = ExportZipWriter::create(zip);
    ASSERT_TRUE(writer.ok());
    EXPECT_EQ((*writer)->begin_stored("a.jpg", 3), "");
    EXPECT_EQ((*writer)->write("abc", 3), "");
  }
  EXPECT_TRUE(names_in(dir.path()).empty());

  auto writer = ExportZipWriter::create(zip);
  ASSERT_TRUE(writer.ok());
  // The name was free at create and is taken by finish, so the final name has to be settled at
  // finish, and callers must use the path it returns.
  std::ofstream(zip) << "appeared meanwhile";
  auto finished = (*writer)->finish();
  ASSERT_TRUE(finished.ok());
  EXPECT_EQ(finished->filename(), "out (2).zip");
  EXPECT_EQ(read_all(zip), "appeared meanwhile");
}

// Whether an export's file is written, fails or is dropped half made, its descriptor is closed.
TEST(ExportZip, NoWriteLeavesItsFileOpen) {
  testing::TempDir dir;
  struct Case {
    const char* what;
    std::function<void()> run;
  };
  const Case cases[] = {
      {"a file written", [&] { EXPECT_EQ(write_export_file(dir.path(), "a.txt", bytes_of("x")).error, 0); }},
      {"a file into a missing folder",
       [&] { EXPECT_EQ(write_export_file(dir.path() / "absent", "a.txt", bytes_of("x")).error, ENOENT); }},
      {"a zip into a missing folder",
       [&] { EXPECT_FALSE(ExportZipWriter::create(dir.path() / "absent" / "z.zip").ok()); }},
      {"a zip dropped in an entry",
       [&] {
         auto writer = ExportZipWriter::create(dir.path() / "dropped.zip");
         ASSERT_TRUE(writer.ok());
         EXPECT_EQ((*writer)->begin_stored("a.jpg", 3), "");
         EXPECT_EQ((*writer)->write("abc", 3), "");
       }},
      {"a zip finished",
       [&] {
         auto writer = ExportZipWriter::create(dir.path() / "done.zip");
         ASSERT_TRUE(writer.ok());
         EXPECT_TRUE((*writer)->finish().ok());
       }},
  };
  for (const Case& c : cases) {
    // Counted anew for each case, so a descriptor leaked by one is not charged to the next. The
    // writers are local to the lambdas and gone when run returns.
    const std::size_t before = test_support::open_descriptor_count();
    c.run();
    EXPECT_EQ(test_support::open_descriptor_count(), before) << c.what;
  }
}

// The ZIP64 choice follows the size an entry is opened with: an entry that fits 32 bits has no ZIP64
// field, whatever its size below that (the case of many gigabytes is the export's, with the
// programs that read it back); one opened for more that ends smaller is refused, since its local
// header was written for the size it was opened with.
TEST(ExportZip, Zip64IsChosenForTheEntriesThatNeedItOnly) {
  testing::TempDir dir;
  // 3 << 30 is 3,221,225,472, above the signed 32-bit limit but still below the threshold; the
  // last two values sit just under it and on it.
  for (const std::uint64_t opened : std::vector<std::uint64_t>{3, 3ull << 30, kZip64EntryFrom - 1, kZip64EntryFrom}) {
    SCOPED_TRACE(opened);
    const fs::path zip = dir.path() / ("z" + std::to_string(opened) + ".zip");
    auto writer = ExportZipWriter::create(zip);
    ASSERT_TRUE(writer.ok());
    EXPECT_EQ((*writer)->begin_stored("a.mov", opened), "");
    // Three bytes are written whatever size was announced, so below the threshold an entry shorter
    // than announced is accepted.
    EXPECT_EQ((*writer)->write("abc", 3), "");
    if (opened >= kZip64EntryFrom) {
      EXPECT_EQ((*writer)->end_entry(), "the file changed while it was copied");
      continue;
    }
    EXPECT_EQ((*writer)->end_entry(), "");
    ASSERT_TRUE((*writer)->finish().ok());
    test_support::expect_zip64_where_needed(zip, {3});
    EXPECT_EQ(read_zip(zip).at(0).bytes, "abc");
  }
}

}  // namespace
}  // namespace moxel::index
