/*
 * Builds zips with Python and checks how their entries are named, listed and extracted.
 * list_zip_source gives every entry a status and the listing its counts, and a ready entry gets a
 * target path made safe and distinct. ZipReader::open then opens the zip again, and
 * extract_zip_source writes one listed entry below a folder, so the entries must come from a
 * listing of the same zip. The failure tests change the zip, the path or a copy of a listed entry,
 * then check the message and what is left on disk or open.
 */
#include "index/imports/zip_listing.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <stdexcept>

#include "../library_fixture.hpp"
#include "support/fifos.hpp"
#include "support/files.hpp"
#include "support/open_descriptors.hpp"
#include "support/zips.hpp"

namespace moxel::index {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// The Python lines run with z as the open zip. Deflating matters to the size tests, where large
// runs of zero bytes must take little room. A failed assertion here leaves this helper, not the
// test that called it.
void make_zip(const fs::path& zip, const std::string& entries_python) {
  ASSERT_TRUE(test_support::make_zip(zip, entries_python, {}, test_support::ZipCompression::Deflated)) << zip;
}

// Parts are resolved from left to right: a/../b.jpg comes back to the top and is allowed, while
// a/../../b.jpg goes one step above it. Windows device names are matched on the part before the
// first dot, so LPT9.tar.gz gets an underscore, but COM0 is not taken as one. Dots and spaces at
// the end of a folder name are dropped. A long name is cut to 120 characters with its extension
// kept: 195 + 5 becomes 115 + 5.
TEST(ZipNames, SafePathsAndNumbering) {
  struct Case {
    // Held as std::string because one name contains a zero byte, where a C string would end; its
    // length of 7 is given by hand for the same reason.
    std::string name, expected;  // expected empty: refused with `reason`
    std::string reason;
  } cases[] = {
      {"a/../../b.jpg", "", "it climbs out of the folder it would go into"},
      {"../evil.jpg", "", "it climbs out of the folder it would go into"},
      {"a/../b.jpg", "b.jpg", ""},
      {"./x/./y.jpg", "x/y.jpg", ""},
      {"\\\\server\\x.jpg", "", "it starts at the root of a drive or share"},
      {"/x.jpg", "", "it starts at the root of a drive or share"},
      {"c:x.jpg", "", "it names a drive"},
      {"con.jpg", "_con.jpg", ""},
      {"COM0.jpg", "COM0.jpg", ""},
      {"LPT9.tar.gz", "_LPT9.tar.gz", ""},
      {"ab:c?.jpg", "ab_c_.jpg", ""},
      {"name. . ./p.jpg", "name/p.jpg", ""},
      {"./.", "", "it has no name"},
      {std::string("a\0b.jpg", 7), "", "its name has a hidden character in it"},
      {std::string(195, 'a') + ".jpeg", std::string(115, 'a') + ".jpeg", ""},
  };
  for (const auto& c : cases) {
    auto safe = safe_zip_entry_path(c.name);
    if (c.expected.empty()) {
      ASSERT_TRUE(std::holds_alternative<UnsafeName>(safe)) << c.name;
      EXPECT_EQ(std::get<UnsafeName>(safe).reason, c.reason) << c.name;
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(safe)) << c.name;
      EXPECT_EQ(std::get<std::string>(safe), c.expected) << c.name;
    }
  }
  // The number goes into the last part of the path, before its extension, and the folder is left
  // alone.
  EXPECT_EQ(numbered_entry_name("trip/IMG_1.JPG", 2), "trip/IMG_1-2.JPG");
  EXPECT_EQ(numbered_entry_name(".hidden", 1), ".hidden-1");
}

TEST(ZipListing, CountsWhatWouldBeExtractedAndWhy) {
  TempDir dir;
  const fs::path zip = dir.path() / "photos.zip";
  make_zip(zip,
           "for n in ['a.jpg', 'b/IMG_1.jpg', 'c/img_1.JPG', 'd.png']: z.writestr(n, b'photo ' + n.encode())\n"
           "z.writestr('clip.mp4', b'video')\n"
           "z.writestr('notes.txt', b'text')\n"
           "z.writestr('inner.zip', b'PK')\n"
           "z.writestr('../evil.jpg', b'evil')\n"
           "z.writestr('folder/', b'')\n");
  auto listing = list_zip_source(zip);
  ASSERT_TRUE(listing.ok()) << listing.error().detail();
  // Eight of the nine entries are counted: 4 photos, 1 video, 1 other, 1 archive and 1 unsafe
  // name. The entry for the folder itself is in none of these counts.
  EXPECT_EQ(listing->photos, 4u);
  EXPECT_EQ(listing->videos, 1u);
  EXPECT_EQ(listing->other, 1u);
  EXPECT_EQ(listing->archives, 1u);
  EXPECT_EQ(listing->unsafe_names, 1u);
  EXPECT_EQ(listing->encrypted, 0u);
  std::vector<std::string> targets;
  for (const auto& e : listing->entries)
    if (e.status == ZipEntryStatus::Ready) targets.push_back(e.target);
  // Targets keep the order of the zip. The two IMG_1 names differ in folder, so neither needs a
  // number.
  EXPECT_EQ(targets, (std::vector<std::string>{"a.jpg", "b/IMG_1.jpg", "c/img_1.JPG", "d.png", "clip.mp4"}));

  std::ofstream(dir.path() / "notes.txt") << "not a zip";
  auto not_zip = list_zip_source(dir.path() / "notes.txt");
  ASSERT_FALSE(not_zip.ok());
  EXPECT_EQ(not_zip.error().detail(), "That is not a zip file, or it is damaged.");
}

// A zip written by hand whose central directory names `names` (all of one length), every record
// pointing at the one local header and stored data of the first name: the shape of an overlap bomb.
void make_overlapping_zip(const fs::path& zip, int names, int data_bytes) {
  // The names are padded to three digits, so they keep one length up to 1000 of them; the one
  // local header states the length of the first.
  const fs::path script = zip.string() + ".py";
  std::ofstream(script)
      << "import os, struct, zlib\n"
         "data = os.urandom("
      << data_bytes
      << ")\n"
         "crc = zlib.crc32(data)\n"
         "names = [b'a%03d.jpg' % i for i in range("
      << names
      << ")]\n"
         "local = struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0, 0, 0, 0x21, crc, len(data), len(data), len(names[0]), "
         "0) + names[0] + data\n"
         "central = b''\n"
         "for n in names:\n"
         "    central += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 20, 20, 0, 0, 0, 0x21, crc, len(data), "
         "len(data), len(n), 0, 0, 0, 0, 0, 0) + n\n"
         "end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, len(names), len(names), len(central), len(local), 0)\n"
         "open(r'''"
      << zip.string() << "''', 'wb').write(local + central + end)\n";
  // The stream that wrote the script was a temporary, closed at the end of its statement, so
  // Python finds the whole script on disk. A nonzero exit means that no usable zip was made.
  ASSERT_EQ(std::system(("python3 '" + script.string() + "'").c_str()), 0);
}

// Overlap refuses all the entries that share data, the first included: ten names over one stream
// leave 0 ready and 10 unsafe. The size limit refuses the whole zip instead: 300 entries of 1 MiB
// are too much, while 10 entries that deflate equally well are listed, so strong compression by
// itself is no reason to refuse.
TEST(ZipListing, RefusesEntriesSharingDataAndBoundsWhatTheZipExpandsTo) {
  TempDir dir;
  struct Case {
    std::string what;
    std::function<void(const fs::path&)> make;
    std::string error;  // empty: listed
    std::uint64_t ready, unsafe;
  } cases[] = {
      {"ten names over one stored stream", [](const fs::path& zip) { make_overlapping_zip(zip, 10, 2'000'000); }, "", 0,
       10},
      {"one name over its own stream", [](const fs::path& zip) { make_overlapping_zip(zip, 1, 2'000'000); }, "", 1, 0},
      {"300 small entries of 1 MiB each, each deflated to a few bytes",
       [](const fs::path& zip) { make_zip(zip, "for i in range(300): z.writestr('p%03d.jpg' % i, bytes(1048576))\n"); },
       "This zip would expand to too much data to extract.", 0, 0},
      {"ten small entries of 1 MiB each",
       [](const fs::path& zip) { make_zip(zip, "for i in range(10): z.writestr('p%03d.jpg' % i, bytes(1048576))\n"); },
       "", 10, 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The cases share one folder, so each zip gets a number of its own.
    const fs::path zip = dir.path() / ("case" + std::to_string(n++) + ".zip");
    c.make(zip);
    auto listing = list_zip_source(zip);
    if (!c.error.empty()) {
      ASSERT_FALSE(listing.ok()) << c.what;
      EXPECT_EQ(listing.error().detail(), c.error) << c.what;
      continue;
    }
    ASSERT_TRUE(listing.ok()) << c.what << ": " << listing.error().detail();
    EXPECT_EQ(listing->photos, c.ready) << c.what;
    EXPECT_EQ(listing->unsafe_names, c.unsafe) << c.what;
    for (const auto& entry : listing->entries) {
      if (entry.status == ZipEntryStatus::Unsafe) {
        EXPECT_EQ(entry.unsafe_reason, "its data overlaps another entry's in the zip") << c.what;
      }
    }
  }
}

TEST(ZipListing, NumbersManyLikeNamedEntriesAsOneByOne) {
  TempDir dir;
  const fs::path zip = dir.path() / "same.zip";
  // Two of every three entries ask for one of seven names, about 190 entries to a name: i = 1 and
  // i = 8 both want d1/IMG_1.jpg. The others, such as IMG_1-3.jpg at the top, already look
  // numbered.
  make_zip(zip, "for i in range(2000): z.writestr('d%d/IMG_1.jpg' % (i % 7) if i % 3 else 'IMG_1-%d.jpg' % i, b'x')\n");
  auto listing = list_zip_source(zip);
  ASSERT_TRUE(listing.ok()) << listing.error().detail();
  std::set<std::string> seen;
  for (const auto& entry : listing->entries) {
    ASSERT_EQ(entry.status, ZipEntryStatus::Ready) << entry.name;
    // insert reports false for a target seen before, so two entries that would land on one file
    // fail here.
    EXPECT_TRUE(seen.insert(entry.target).second) << entry.target;
  }
}

// A FIFO chosen as the zip, or one swapped in for it after it was looked at, is refused at once.
TEST(ZipListing, AFifoInTheZipsPlaceIsRefusedAtOnce) {
  TempDir dir;
  test_support::Fifos fifos;
  const fs::path zip = dir.path() / "photos.zip";
  fifos.make(zip);
  auto listing = fifos.answer_of([&] { return list_zip_source(zip); });
  ASSERT_FALSE(listing.ok());
  EXPECT_EQ(listing.error().detail(), "That file could not be read: Moxel cannot read this kind of file.");
  // The reader opens the path anew, so it needs its own check: what the listing saw may have been
  // replaced by then.
  auto reader = fifos.answer_of([&] { return ZipReader::open(zip); });
  EXPECT_FALSE(reader.ok());
}

// A zip that cannot be opened is said in the user's words, never the system's ("No such file or
// directory (os error 2)"), by the look and by the extraction's reader alike.
TEST(ZipListing, AZipThatCannotBeOpenedIsSaidInPlainWords) {
  TempDir dir;
  fs::create_directory(dir.path() / "folder.zip");
  // Three ways to fail: nothing at the path, a name of 1 MiB that is longer than the system
  // accepts, and a folder whose name ends like a zip's. The last has no sentence of its own and
  // gets the general one.
  const struct {
    std::string path;
    const char* sentence;
  } cases[] = {
      {(dir.path() / "gone.zip").string(), "That file could not be read: the file is not there any more."},
      {"/" + std::string(1 << 20, 'a') + ".zip", "That file could not be read: its name is too long."},
      {(dir.path() / "folder.zip").string(), "That file could not be read: it could not be opened."},
  };
  for (const auto& c : cases) {
    auto listing = list_zip_source(c.path);
    ASSERT_FALSE(listing.ok()) << c.sentence;
    EXPECT_EQ(listing.error().detail(), c.sentence);
    auto reader = ZipReader::open(c.path);
    ASSERT_FALSE(reader.ok()) << c.sentence;
    EXPECT_EQ(reader.error().detail(), c.sentence);
  }
}

TEST(ZipExtraction, WritesInsideTheFolderNumbersTakenNamesAndRefusesBadChecksums) {
  TempDir dir;
  const fs::path zip = dir.path() / "x.zip";
  // Closing z first writes the central directory, so both CRC fields exist and can be changed. A
  // local header has its name at byte 30 and its CRC at 14, 16 bytes before; a central record has
  // them at 46 and 16, 30 bytes apart. Both get the same change, so they still agree and the entry
  // fails on its data. Binding z to another zip keeps later use of z away from the changed file.
  make_zip(zip,
           "z.writestr('IMG_1.jpg', b'x' * 3000000)\n"
           "z.writestr('bad.jpg', b'damaged bytes')\n"
           "z.close()\n"
           "data = bytearray(open(z.filename, 'rb').read())\n"
           "i = data.find(b'bad.jpg') - 16\n"  // the CRC field of its local header
           "data[i] ^= 0xFF\n"
           "j = data.rfind(b'bad.jpg') - 30\n"  // and of its central record
           "data[j] ^= 0xFF\n"
           "open(z.filename, 'wb').write(bytes(data))\n"
           "z = zipfile.ZipFile(r'''" +
               (dir.path() / "other.zip").string() + "''', 'w')\n");
  auto listing = list_zip_source(zip);
  ASSERT_TRUE(listing.ok()) << listing.error().detail();
  auto reader = ZipReader::open(zip);
  ASSERT_TRUE(reader.ok());
  const fs::path folder = dir.path() / "inbox" / "1-x";
  fs::create_directories(folder);
  // With IMG_1.jpg and IMG_1-1.jpg taken, the first free name is IMG_1-2.jpg. The listing could
  // not know this, as it looks at the zip alone.
  std::ofstream(folder / "IMG_1.jpg") << "already here";
  std::ofstream(folder / "IMG_1-1.jpg") << "and here";
  std::atomic<bool> stop{false};
  std::uint64_t last = 0;
  auto good = extract_zip_source(**reader, listing->entries[0], folder, stop, [&](std::uint64_t n) {
    // Reports have to grow strictly from above 0: a repeated or zero count fails.
    EXPECT_GT(n, last);
    last = n;
  });
  ASSERT_TRUE(std::holds_alternative<EntryExtracted>(good));
  EXPECT_EQ(test_support::read_whole_file(folder / "IMG_1-2.jpg"), std::string(3000000, 'x'));
  EXPECT_EQ(test_support::read_whole_file(folder / "IMG_1.jpg"), "already here");

  auto bad = extract_zip_source(**reader, listing->entries[1], folder, stop, nullptr);
  ASSERT_TRUE(std::holds_alternative<EntryFailed>(bad));
  EXPECT_EQ(std::get<EntryFailed>(bad).reason, "is damaged (its checksum is wrong)");
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++files;
  EXPECT_EQ(files, 3u);  // the two there before and IMG_1-2.jpg: no partial file stays

  // The target is changed after the listing made it safe, so extraction has to check the path
  // itself. Followed as written, it would put evil.jpg beside the folder.
  ZipListEntry climbing = listing->entries[0];
  climbing.target = "../evil.jpg";
  auto refused = extract_zip_source(**reader, climbing, folder, stop, nullptr);
  ASSERT_TRUE(std::holds_alternative<EntryFailed>(refused));
  EXPECT_FALSE(fs::exists(folder.parent_path() / "evil.jpg"));
}

// Each way an entry fails closes the file it was being written to: a progress report that threw
// once left it open.
TEST(ZipExtraction, NoFailedEntryLeavesItsFileOpen) {
  TempDir dir;
  const fs::path zip = dir.path() / "x.zip";
  make_zip(zip, "z.writestr('IMG_1.jpg', b'x' * 3000000)\n");
  auto listing = list_zip_source(zip);
  ASSERT_TRUE(listing.ok()) << listing.error().detail();
  auto reader = ZipReader::open(zip);
  ASSERT_TRUE(reader.ok());
  const fs::path folder = dir.path() / "inbox";
  fs::create_directories(folder);
  const ZipListEntry& entry = listing->entries[0];
  // Changed copies make the listed size disagree with the 3000000 bytes in the zip: one promises
  // 3000001, so the data ends early, and the other 2999999, so a byte is left over.
  ZipListEntry longer = entry;
  longer.size += 1;
  ZipListEntry shorter = entry;
  shorter.size -= 1;
  struct Case {
    const char* what;
    // A reference, so the listing and both changed copies must outlive the cases.
    const ZipListEntry& entry;
    bool stop;
    std::function<void(std::uint64_t)> progress;
  };
  const auto throws = [](std::uint64_t) { throw std::runtime_error("progress failed"); };
  const Case cases[] = {
      {"stopped", entry, true, nullptr},
      {"shorter than listed", longer, false, nullptr},
      {"longer than listed", shorter, false, nullptr},
      {"its progress report throws", entry, false, throws},
  };
  for (const Case& c : cases) {
    // Counted anew for each case with the reader already open, so its own descriptor is in both
    // counts and a difference comes from the extraction.
    const std::size_t before = test_support::open_descriptor_count();
    const std::atomic<bool> stop{c.stop};
    try {
      const ZipEntryOutcome outcome = extract_zip_source(**reader, c.entry, folder, stop, c.progress);
      EXPECT_FALSE(std::holds_alternative<EntryExtracted>(outcome)) << c.what;
    } catch (const std::runtime_error&) {
      // An exception is accepted just where a progress function was given, which is the throwing
      // case; from the others it is a failure. If that case did not throw, the entry would be
      // extracted and the check above would fail.
      EXPECT_TRUE(c.progress) << c.what;
    }
    EXPECT_EQ(test_support::open_descriptor_count(), before) << c.what;
  }
}

}  // namespace
}  // namespace moxel::index
