// Random-access reading of a file or of bytes in memory, for the container walks of this module.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "core/core_error.hpp"
#include "core/files.hpp"

namespace moxel::image {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::uint64_t size() const = 0;
  // Reads up to `out.size()` bytes at `offset`; returns how many were read (fewer at the end).
  virtual std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> out) const = 0;

  // `count` bytes at `offset`, or an empty vector when fewer are there.
  std::vector<std::uint8_t> read_exact(std::uint64_t offset, std::size_t count) const;
};

// A regular file read at offsets, or why it cannot be (`Unsupported` for a FIFO or device).
core::Result<std::unique_ptr<ByteSource>> open_file_source(const std::filesystem::path& path);
// The file the caller has opened (and checked) read at offsets, never by its name again; `file`
// must outlive the source.
core::Result<std::unique_ptr<ByteSource>> file_source(const core::FileHandle& file);
// A buffered stream of its own over the file the caller has opened, from its start: the file
// itself reached again through its descriptor, so its reads move no offset of the caller's.
core::Result<std::FILE*> file_stream(const core::FileHandle& file, std::size_t buffer_bytes);
std::unique_ptr<ByteSource> memory_source(std::span<const std::uint8_t> bytes);

}  // namespace moxel::image
