// The header fields of a zip archive as written on disk, read without any zip library, so that a
// test can hold a writer to the ZIP64 rules of the format itself: where an entry's sizes or its
// local header's offset do not fit 32 bits, the 32-bit field holds 0xFFFFFFFF and a ZIP64 field
// (header id 1) holds the real value; where they fit, there is no ZIP64 field at all. Only headers
// are read, so an archive of many gigabytes costs a few reads.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace moxel::test_support {

// One header's fields that bear on ZIP64.
struct ZipHeader {
  unsigned version_needed = 0;
  std::uint64_t size32 = 0;  // the uncompressed size field
  std::uint64_t compressed_size32 = 0;
  std::uint64_t offset32 = 0;                       // the local header's offset (central records only)
  std::optional<std::vector<std::uint64_t>> zip64;  // the values of the ZIP64 field, in order
};

struct ZipEntryHeaders {
  std::string name;
  std::uint64_t offset = 0;  // where its local header really starts
  ZipHeader central;
  ZipHeader local;
};

struct ZipArchiveHeaders {
  bool readable = false;
  bool zip64_end = false;  // the ZIP64 end of central directory record and its locator
  std::uint64_t directory_offset = 0;
  std::uint64_t directory_offset32 = 0;  // the field of the ordinary end record
  std::vector<ZipEntryHeaders> entries;
};

namespace zip_headers_detail {

inline std::uint64_t le(const std::string& b, std::size_t at, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b.at(at + i));
  return v;
}

inline std::string read_at(int fd, std::uint64_t at, std::size_t length) {
  std::string out(length, '\0');
  const ssize_t got = ::pread(fd, out.data(), length, static_cast<off_t>(at));
  out.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
  return out;
}

// The ZIP64 field's 8-byte values among the extra fields, if it is there.
inline std::optional<std::vector<std::uint64_t>> zip64_values(const std::string& extra) {
  for (std::size_t at = 0; at + 4 <= extra.size();) {
    const auto id = le(extra, at, 2), size = le(extra, at + 2, 2);
    if (id == 1) {
      std::vector<std::uint64_t> values;
      for (std::size_t v = 0; v + 8 <= size; v += 8) values.push_back(le(extra, at + 4 + v, 8));
      return values;
    }
    at += 4 + size;
  }
  return std::nullopt;
}

}  // namespace zip_headers_detail

// The archive's headers: its end records, every central record and the local header it points to.
// An archive with no comment is read (the end record is its last 22 bytes).
inline ZipArchiveHeaders read_zip_headers(const std::filesystem::path& path) {
  using namespace zip_headers_detail;
  ZipArchiveHeaders out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  const off_t length = ::lseek(fd, 0, SEEK_END);
  const std::string end = length >= 22 ? read_at(fd, length - 22, 22) : std::string();
  if (end.size() != 22 || le(end, 0, 4) != 0x06054b50) {
    ::close(fd);
    return out;
  }
  out.directory_offset32 = le(end, 16, 4);
  out.directory_offset = out.directory_offset32;
  std::uint64_t count = le(end, 10, 2);
  const std::string locator = length >= 42 ? read_at(fd, length - 42, 20) : std::string();
  if (locator.size() == 20 && le(locator, 0, 4) == 0x07064b50) {
    const std::string end64 = read_at(fd, le(locator, 8, 8), 56);
    if (end64.size() != 56 || le(end64, 0, 4) != 0x06064b50) {
      ::close(fd);
      return out;
    }
    out.zip64_end = true;
    count = le(end64, 32, 8);
    out.directory_offset = le(end64, 48, 8);
  }
  std::uint64_t at = out.directory_offset;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::string record = read_at(fd, at, 46);
    if (record.size() != 46 || le(record, 0, 4) != 0x02014b50) {
      ::close(fd);
      return out;
    }
    const std::size_t name_length = le(record, 28, 2), extra_length = le(record, 30, 2), comment = le(record, 32, 2);
    const std::string tail = read_at(fd, at + 46, name_length + extra_length);
    ZipEntryHeaders entry;
    entry.name = tail.substr(0, name_length);
    entry.central = {static_cast<unsigned>(le(record, 6, 2)), le(record, 24, 4), le(record, 20, 4), le(record, 42, 4),
                     zip64_values(tail.substr(name_length))};
    // The ZIP64 field holds only the values whose 32-bit fields are full, in this order.
    std::size_t next = 0;
    const auto& values = entry.central.zip64;
    auto full = [&](std::uint64_t field) -> std::uint64_t {
      if (field != 0xFFFFFFFF) return field;
      return values && next < values->size() ? (*values)[next++] : field;
    };
    full(entry.central.size32);
    full(entry.central.compressed_size32);
    entry.offset = full(entry.central.offset32);
    const std::string local = read_at(fd, entry.offset, 30);
    if (local.size() != 30 || le(local, 0, 4) != 0x04034b50) {
      ::close(fd);
      return out;
    }
    const std::size_t local_name = le(local, 26, 2), local_extra = le(local, 28, 2);
    entry.local = {static_cast<unsigned>(le(local, 4, 2)), le(local, 22, 4), le(local, 18, 4), 0,
                   zip64_values(read_at(fd, entry.offset + 30 + local_name, local_extra))};
    out.entries.push_back(std::move(entry));
    at += 46 + name_length + extra_length + comment;
  }
  ::close(fd);
  out.readable = true;
  return out;
}

// Holds a stored archive's headers to the ZIP64 rules, given the size of each entry in order.
inline void expect_zip64_where_needed(const std::filesystem::path& path, const std::vector<std::uint64_t>& sizes) {
  constexpr std::uint64_t kFull = 0xFFFFFFFF;
  const ZipArchiveHeaders zip = read_zip_headers(path);
  ASSERT_TRUE(zip.readable) << path;
  ASSERT_EQ(zip.entries.size(), sizes.size());
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const ZipEntryHeaders& entry = zip.entries[i];
    SCOPED_TRACE(entry.name);
    const bool big = sizes[i] >= kFull, far = entry.offset >= kFull;
    // The local header has no offset: only the sizes may need its ZIP64 field, which then holds
    // both of them.
    if (big) {
      EXPECT_EQ(entry.local.size32, kFull);
      EXPECT_EQ(entry.local.compressed_size32, kFull);
      EXPECT_EQ(entry.local.zip64, (std::vector<std::uint64_t>{sizes[i], sizes[i]}));
      EXPECT_GE(entry.local.version_needed, 45u);
    } else {
      EXPECT_EQ(entry.local.size32, sizes[i]);
      EXPECT_EQ(entry.local.zip64, std::nullopt);
      EXPECT_LT(entry.local.version_needed, 45u);
    }
    std::vector<std::uint64_t> wanted;
    if (big) wanted = {sizes[i], sizes[i]};
    if (far) wanted.push_back(entry.offset);
    EXPECT_EQ(entry.central.size32, big ? kFull : sizes[i]);
    EXPECT_EQ(entry.central.offset32, far ? kFull : entry.offset);
    if (wanted.empty()) {
      EXPECT_EQ(entry.central.zip64, std::nullopt);
      EXPECT_LT(entry.central.version_needed, 45u);
    } else {
      EXPECT_EQ(entry.central.zip64, wanted);
      EXPECT_GE(entry.central.version_needed, 45u);
    }
  }
  const bool far_directory = zip.directory_offset >= kFull;
  EXPECT_EQ(zip.zip64_end, far_directory);
  EXPECT_EQ(zip.directory_offset32, far_directory ? kFull : zip.directory_offset);
}

}  // namespace moxel::test_support
