/*
 * Makes the pictures the image tests work on and reads back what the code under test wrote.
 * Synthetic samples go through the library's own JPEG encoder to disk, while other formats and
 * metadata come from the ffmpeg and exiftool programs, which must be installed. Tool failures come
 * back as false or an empty string for the test to assert on; a failed encode throws.
 */
#include "fixtures.hpp"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "image/jpeg_copies.hpp"

namespace moxel::image::testing {

DecodedPicture gradient_rgb(std::uint32_t width, std::uint32_t height) {
  DecodedPicture p{width, height, PixelLayout::Rgb8, {}};
  // Widening before multiplying keeps the byte count from overflowing 32 bits.
  p.samples.resize(std::size_t{width} * height * 3);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* px = &p.samples[(std::size_t{y} * width + x) * 3];
      // The cast keeps the low 8 bits, so the ramps wrap: x = 40, y = 0 gives 280, stored as 24.
      px[0] = static_cast<std::uint8_t>(x * 7 + y);
      px[1] = static_cast<std::uint8_t>(y * 5 + x * 3);
      px[2] = static_cast<std::uint8_t>((x ^ y) * 11);
    }
  }
  return p;
}

DecodedPicture flat_rgb(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  DecodedPicture p{width, height, PixelLayout::Rgb8, {}};
  p.samples.resize(std::size_t{width} * height * 3);
  for (std::size_t i = 0; i < p.samples.size(); i += 3) {
    p.samples[i] = r;
    p.samples[i + 1] = g;
    p.samples[i + 2] = b;
  }
  return p;
}

void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_jpeg(const std::filesystem::path& path, const DecodedPicture& picture) {
  auto bytes = encode_jpeg(picture);
  if (!bytes) throw std::runtime_error("encode failed");
  write_bytes(path, *bytes);
}

bool ffmpeg_picture(const std::string& source, const std::vector<std::string>& extra,
                    const std::filesystem::path& out) {
  std::vector<std::string> argv{"ffmpeg", "-nostdin", "-y",   "-loglevel", "error", "-f",
                                "lavfi",  "-i",       source, "-frames:v", "1"};
  // ffmpeg applies options to the file named after them, so the extras must stand between the
  // input and the output path.
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(out.string());
  return run_tool(argv);
}

bool exiftool_set(const std::filesystem::path& file, const std::vector<std::string>& assignments) {
  // With -n, values are taken as raw numbers, so -Orientation=8 stores 8. -overwrite_original
  // keeps exiftool from leaving a backup beside the file, which would upset tests that count
  // files.
  std::vector<std::string> argv{"exiftool", "-q", "-overwrite_original", "-n"};
  argv.insert(argv.end(), assignments.begin(), assignments.end());
  argv.push_back(file.string());
  return run_tool(argv);
}

std::string exiftool_read(const std::filesystem::path& file, const std::vector<std::string>& tags) {
  const auto quoted = [](const std::string& text) {
    std::string out = "'";
    // A single quote cannot be escaped inside single quotes, so each one closes the string, adds
    // an escaped quote and opens it again: it's becomes 'it'\''s'.
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
  };
  std::string command = "exiftool -s3 -n";
  for (const std::string& tag : tags) command += " " + quoted("-" + tag);
  command += " " + quoted(file.string()) + " 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "";
  std::string out;
  char chunk[512];
  while (std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) out.append(chunk, n);
  // The exit status is known only once the pipe is closed; output of a failed run is dropped, even
  // if some values were printed.
  return ::pclose(pipe) == 0 ? out : "";
}

}  // namespace moxel::image::testing
