/*
 * Gives reads at any offset over a file or over bytes in memory through one interface, and
 * buffered C streams over a file that is already open. A file's size is taken once, when its
 * source is made, and a read that comes up short shows only in the returned count.
 */
#include "image/byte_source.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/files.hpp"

namespace moxel::image {
namespace {

// Reads at offsets never move the descriptor's own, so a borrowed descriptor can be read so too.
class FileSource final : public ByteSource {
 public:
  FileSource(core::FileHandle owned, int fd, std::uint64_t size) : owned_(std::move(owned)), fd_(fd), size_(size) {}
  std::uint64_t size() const override { return size_; }
  std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> out) const override {
    std::size_t done = 0;
    // `pread` may give fewer bytes than asked, so it is repeated from where it stopped. An
    // interrupted call is tried again; the end of the file or another error leaves a short count.
    while (done < out.size()) {
      ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    return done;
  }

 private:
  core::FileHandle owned_;  // none for a borrowed descriptor
  int fd_;
  std::uint64_t size_;
};

core::Result<std::unique_ptr<ByteSource>> source_of(core::FileHandle owned, int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return core::core_error_from_errno(errno);
  return std::unique_ptr<ByteSource>(
      std::make_unique<FileSource>(std::move(owned), fd, static_cast<std::uint64_t>(info.st_size)));
}

core::Result<std::FILE*> stream_of(core::FileHandle file, std::size_t buffer_bytes) {
  std::FILE* stream = ::fdopen(file.fd(), "rb");
  if (stream == nullptr) return core::core_error_from_errno(errno);
  // The stream now owns the descriptor and `fclose` will close it, so the handle must let go of
  // it.
  file.release();
  // The buffer has to be set before the first read of the stream.
  std::setvbuf(stream, nullptr, _IOFBF, buffer_bytes);
  return stream;
}

class MemorySource final : public ByteSource {
 public:
  // Keeps a view and no copy, so the bytes must outlive the source.
  explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> out) const override {
    if (offset >= bytes_.size()) return 0;
    std::size_t n = std::min<std::uint64_t>(out.size(), bytes_.size() - offset);
    std::memcpy(out.data(), bytes_.data() + offset, n);
    return n;
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

}  // namespace

std::vector<std::uint8_t> ByteSource::read_exact(std::uint64_t offset, std::size_t count) const {
  // Subtracting avoids an overflow of `offset + count`: at offset 90 of 100 bytes, a count of 20
  // exceeds the 10 left and gives an empty vector. A count of 0 gives the same empty result as a
  // failure.
  if (offset > size() || count > size() - offset) return {};
  std::vector<std::uint8_t> out(count);
  if (read_at(offset, out) != count) return {};
  return out;
}

core::Result<std::unique_ptr<ByteSource>> open_file_source(const std::filesystem::path& path) {
  MOXEL_ASSIGN_OR_RETURN(core::FileHandle file, core::open_library_file(path));
  // Taken before the call, since a moved handle may be read too late among the arguments.
  const int fd = file.fd();
  return source_of(std::move(file), fd);
}

// The source borrows the descriptor, so `file` must stay open while it is read.
core::Result<std::unique_ptr<ByteSource>> file_source(const core::FileHandle& file) {
  return source_of(core::FileHandle(), file.fd());
}

core::Result<std::FILE*> file_stream(const core::FileHandle& file, std::size_t buffer_bytes) {
  // Opened a second time because the stream closes its own descriptor, and `file` keeps the one it
  // has.
  MOXEL_ASSIGN_OR_RETURN(core::FileHandle again, core::open_regular_file(core::descriptor_path(file)));
  return stream_of(std::move(again), buffer_bytes);
}

std::unique_ptr<ByteSource> memory_source(std::span<const std::uint8_t> bytes) {
  return std::make_unique<MemorySource>(bytes);
}

}  // namespace moxel::image
