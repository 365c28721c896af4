// The first scan of a new library as the user runs it: the `moxel` binary started `--headless` on
// a fresh data folder, a folder of N distinct small JPEGs (in folders of a hundred) given to it
// with `scan_folders`, as the first run's page does, and the program asked how far it got until
// every photo has its keys and thumbnails (models off) or is also embedded and face-scanned (the
// test models). For each size it prints the cost per photo of the first 5,000 photos and of the
// last 5,000 with the growth between them (goal: within 1.2x at 100,000), the whole run's cost
// beside the floor of the same work on the same files and cores (`exiftool -fast` for the metadata,
// `vipsthumbnail` for the grid thumbnails, each spread over the cores), and the peak memory of the
// program's process (VmHWM; goal under 300 MB at 100,000 with the test models).
//
// Then 1,000 new photos, models off: into an empty library, and into a library of 100,000 analysed
// rows (goal: within 1.3x of the empty one), each with the program's time to its ready line.
//
// The photos are written by the bench into a folder under /tmp and deleted after: each a crop of
// its own of a made-up picture, tinted, with its own EXIF date, camera and GPS position. The
// program and the floor are pinned to MOXEL_SCALE_CORES processors (2 unless told), from
// MOXEL_SCALE_FIRST_CORE on (0 unless told), so that two runs can share a machine.
//
// Usage: moxel_scale_bench [--large] [photo counts…]; 5000 and 20000 by default, 100000 too with
// --large (or MOXEL_SCALE_LARGE=1). MOXEL_SCALE_MODELS=0 leaves out the runs with the test models,
// MOXEL_SCALE_MODELS_OFF=0 those with the models off, MOXEL_SCALE_FLOOR=0 the floor and
// MOXEL_SCALE_NEW=0 the 1,000 new photos.
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "image/decoded_picture.hpp"
#include "image/jpeg_copies.hpp"
#include "image/thumbs.hpp"
#include "library_fill.hpp"
#include "moxel_program.hpp"

namespace {

namespace fs = std::filesystem;
using namespace moxel;
using Clock = std::chrono::steady_clock;
using bench::Json;
using bench::MoxelProgram;
using bench::seconds_since;

constexpr int kPhotosPerFolder = 100;
constexpr int kStretch = 5000;  // the photos of the first and of the last stretch
constexpr std::uint32_t kCropWidth = 800, kCropHeight = 600;
constexpr std::uint32_t kBaseWidth = 1200, kBaseHeight = 900;

// A made-up picture with the texture of a photo: smooth shapes of colour over fine grain.
image::DecodedPicture base_picture() {
  image::DecodedPicture picture;
  picture.width = kBaseWidth;
  picture.height = kBaseHeight;
  picture.layout = image::PixelLayout::Rgb8;
  picture.samples.resize(std::size_t{kBaseWidth} * kBaseHeight * 3);
  std::mt19937 random(11);
  std::uniform_int_distribution<int> grain(-14, 14);
  for (std::uint32_t y = 0; y < kBaseHeight; ++y)
    for (std::uint32_t x = 0; x < kBaseWidth; ++x)
      for (int c = 0; c < 3; ++c) {
        const double wave = std::sin(x * (0.011 + 0.004 * c) + y * 0.007) * 60 +
                            std::cos(y * (0.019 - 0.005 * c) - x * 0.003) * 45 + std::sin((x + y) * 0.043) * 12;
        const int value = 128 + static_cast<int>(wave) + grain(random);
        picture.samples[(std::size_t{y} * kBaseWidth + x) * 3 + static_cast<std::size_t>(c)] =
            static_cast<std::uint8_t>(std::clamp(value, 0, 255));
      }
  return picture;
}

// A little-endian TIFF block of EXIF: IFD0 with Make, Model and the pointers to the Exif and GPS
// IFDs, DateTimeOriginal in the first, latitude and longitude in the second.
class ExifWriter {
 public:
  std::vector<std::uint8_t> segment(const std::string& make, const std::string& model, const std::string& date,
                                    double lat, double lon) {
    tiff_ = {'I', 'I', 42, 0, 8, 0, 0, 0};
    // IFD0: 4 entries; the Exif IFD: 1; the GPS IFD: 4. Values past 4 bytes go after all three.
    const std::uint32_t ifd0 = 8, exif = ifd0 + ifd_size(4), gps = exif + ifd_size(1);
    data_at_ = gps + ifd_size(4);
    std::vector<Entry> ifd0_entries = {
        ascii(0x010F, make), ascii(0x0110, model), {0x8769, 4, 1, exif, {}}, {0x8825, 4, 1, gps, {}}};
    std::vector<Entry> exif_entries = {ascii(0x9003, date)};
    std::vector<Entry> gps_entries = {ascii(0x0001, lat < 0 ? "S" : "N"), rationals(0x0002, std::abs(lat)),
                                      ascii(0x0003, lon < 0 ? "W" : "E"), rationals(0x0004, std::abs(lon))};
    write_ifd(ifd0_entries);
    write_ifd(exif_entries);
    write_ifd(gps_entries);
    tiff_.insert(tiff_.end(), data_.begin(), data_.end());
    std::vector<std::uint8_t> out = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
    out.insert(out.end(), tiff_.begin(), tiff_.end());
    const std::size_t length = out.size() - 2;
    out[2] = static_cast<std::uint8_t>(length >> 8);
    out[3] = static_cast<std::uint8_t>(length & 0xFF);
    return out;
  }

 private:
  struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count, inline_value;
    std::vector<std::uint8_t> bytes;  // a value longer than 4 bytes
  };
  static std::uint32_t ifd_size(std::uint32_t entries) { return 2 + 12 * entries + 4; }
  static Entry ascii(std::uint16_t tag, const std::string& text) {
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    return {tag, 2, static_cast<std::uint32_t>(bytes.size()), 0, bytes};
  }
  static Entry rationals(std::uint16_t tag, double degrees) {
    const auto whole = static_cast<std::uint32_t>(degrees);
    const double minutes_left = (degrees - whole) * 60;
    const auto minutes = static_cast<std::uint32_t>(minutes_left);
    const auto seconds = static_cast<std::uint32_t>((minutes_left - minutes) * 60 * 1000);
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t value : {whole, 1u, minutes, 1u, seconds, 1000u}) put32(bytes, value);
    return {tag, 5, 3, 0, bytes};
  }
  static void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  static void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
  }
  void write_ifd(std::vector<Entry>& entries) {
    put16(tiff_, static_cast<std::uint16_t>(entries.size()));
    for (Entry& entry : entries) {
      put16(tiff_, entry.tag);
      put16(tiff_, entry.type);
      put32(tiff_, entry.count);
      if (entry.bytes.empty()) {
        put32(tiff_, entry.inline_value);
      } else if (entry.bytes.size() <= 4) {
        entry.bytes.resize(4, 0);
        tiff_.insert(tiff_.end(), entry.bytes.begin(), entry.bytes.end());
      } else {
        put32(tiff_, data_at_ + static_cast<std::uint32_t>(data_.size()));
        data_.insert(data_.end(), entry.bytes.begin(), entry.bytes.end());
        if (data_.size() % 2) data_.push_back(0);
      }
    }
    put32(tiff_, 0);
  }
  std::vector<std::uint8_t> tiff_;
  std::vector<std::uint8_t> data_;
  std::uint32_t data_at_ = 0;
};

std::string exif_date(int index) {
  // One photo a few minutes after the other from 2012 on, as years of a camera's shots.
  const std::time_t at = 1'325'376'000 + static_cast<std::time_t>(index) * 347;
  std::tm parts{};
  gmtime_r(&at, &parts);
  char text[20];
  std::strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &parts);
  return text;
}

// Photo `index`: a crop of its own of the base picture, tinted, re-encoded, with EXIF of its own
// after SOI.
std::vector<std::uint8_t> photo_of(const image::DecodedPicture& base, int index) {
  const std::uint32_t spare_x = kBaseWidth - kCropWidth, spare_y = kBaseHeight - kCropHeight;
  const std::uint32_t left = static_cast<std::uint32_t>(index * 7919) % spare_x;
  const std::uint32_t top = static_cast<std::uint32_t>(index / 13 * 104729) % spare_y;
  const int tint[3] = {index % 23 - 11, index / 23 % 19 - 9, index / 437 % 17 - 8};
  image::DecodedPicture crop;
  crop.width = kCropWidth;
  crop.height = kCropHeight;
  crop.layout = image::PixelLayout::Rgb8;
  crop.samples.resize(std::size_t{kCropWidth} * kCropHeight * 3);
  for (std::uint32_t y = 0; y < kCropHeight; ++y) {
    const std::uint8_t* from = &base.samples[(std::size_t{top + y} * kBaseWidth + left) * 3];
    std::uint8_t* to = &crop.samples[std::size_t{y} * kCropWidth * 3];
    for (std::size_t i = 0; i < std::size_t{kCropWidth} * 3; ++i)
      to[i] = static_cast<std::uint8_t>(std::clamp(from[i] + tint[i % 3], 0, 255));
  }
  auto encoded = image::encode_jpeg(crop, 82 + index % 10);
  if (!encoded.ok()) return {};
  static const char* const kCameras[][2] = {{"Canon", "Canon EOS 80D"}, {"NIKON CORPORATION", "NIKON D750"},
                                            {"SONY", "ILCE-6000"},      {"Apple", "iPhone 12"},
                                            {"samsung", "SM-G991B"},    {"FUJIFILM", "X-T3"}};
  const auto& camera = kCameras[index % 6];
  const double lat = 35 + (index % 1500) / 100.0, lon = -10 + (index % 3000) / 100.0;
  std::vector<std::uint8_t> exif = ExifWriter().segment(camera[0], camera[1], exif_date(index), lat, lon);
  std::vector<std::uint8_t> out(encoded->begin(), encoded->begin() + 2);
  out.insert(out.end(), exif.begin(), exif.end());
  out.insert(out.end(), encoded->begin() + 2, encoded->end());
  return out;
}

fs::path photo_path(const fs::path& folder, int index) {
  char album[32], name[32];
  std::snprintf(album, sizeof album, "%04d_ALBUM", index / kPhotosPerFolder);
  std::snprintf(name, sizeof name, "IMG_%07d.JPG", index);
  return folder / album / name;
}

// Photos `first` … `first + count - 1` written into `folder` on three threads; false when one
// could not be.
bool write_photos(const image::DecodedPicture& base, const fs::path& folder, int first, int count) {
  for (int i = first; i < first + count; i += kPhotosPerFolder)
    fs::create_directories(photo_path(folder, i).parent_path());
  std::atomic<int> next{first};
  std::atomic<bool> failed{false};
  std::vector<std::thread> makers;
  for (int t = 0; t < 3; ++t)
    makers.emplace_back([&] {
      for (int i = next++; i < first + count && !failed; i = next++) {
        const auto bytes = photo_of(base, i);
        std::ofstream out(photo_path(folder, i), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (bytes.empty() || !out) failed = true;
      }
    });
  for (auto& maker : makers) maker.join();
  return !failed;
}

// The first `count` photos of `from` as a library folder of their own, hard links to the same files.
bool link_photos(const fs::path& from, const fs::path& folder, int count) {
  std::error_code error;
  for (int i = 0; i < count && !error; ++i) {
    if (i % kPhotosPerFolder == 0) fs::create_directories(photo_path(folder, i).parent_path(), error);
    if (!error) fs::create_hard_link(photo_path(from, i), photo_path(folder, i), error);
  }
  return !error;
}

std::vector<fs::path> photo_paths(const fs::path& folder, int count) {
  std::vector<fs::path> paths;
  for (int i = 0; i < count; ++i) paths.push_back(photo_path(folder, i));
  return paths;
}

// Wall time and the processor time of every process, which the load of a shared machine moves less.
struct Spent {
  double seconds = 0;
  double cpu_seconds = 0;
};

// Runs `args` plus one chunk of `files` at a time on `lanes` lanes at once, `per_run` files a run.
Spent spread_over_lanes(const std::vector<std::string>& args, const std::vector<fs::path>& files, unsigned lanes,
                        std::size_t per_run) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::atomic<long> cpu_ms{0};
  const auto start = Clock::now();
  std::vector<std::thread> runners;
  for (unsigned lane = 0; lane < lanes; ++lane)
    runners.emplace_back([&] {
      for (std::size_t first = next.fetch_add(per_run); first < files.size(); first = next.fetch_add(per_run)) {
        std::vector<std::string> run = args;
        for (std::size_t i = first; i < std::min(files.size(), first + per_run); ++i) run.push_back(files[i].string());
        moxel::bench::RunOptions options;
        options.discard_output = true;
        const auto ran = moxel::bench::run_timed(run, options);
        if (!ran.ok) failed = true;
        cpu_ms += static_cast<long>(ran.cpu_seconds * 1e3);
      }
    });
  for (auto& runner : runners) runner.join();
  if (failed) std::printf("  (a floor tool failed on some files)\n");
  return {seconds_since(start), static_cast<double>(cpu_ms.load()) / 1e3};
}

// exiftool's fast read of what the scan reads, then vipsthumbnail's grid thumbnails.
Spent floor_spent(const std::vector<fs::path>& files, const fs::path& out, unsigned lanes) {
  fs::remove_all(out);
  fs::create_directories(out);
  const Spent exif = spread_over_lanes({"exiftool", "-fast", "-q", "-q", "-T", "-DateTimeOriginal", "-Make", "-Model",
                                        "-GPSLatitude", "-GPSLongitude", "-FileSize#"},
                                       files, lanes, 500);
  const std::string side = std::to_string(image::thumb_side(image::ThumbKind::Grid));
  const Spent thumbs = spread_over_lanes(
      {"vipsthumbnail", "--size", side + "x" + side, "-o", (out / "%s.jpg").string()}, files, lanes, 200);
  fs::remove_all(out);
  const Spent both{exif.seconds + thumbs.seconds, exif.cpu_seconds + thumbs.cpu_seconds};
  std::printf(
      "  floor: exiftool -fast %.1f s + vipsthumbnail %.1f s = %.1f s, %.2f ms/photo; processor time %.2f ms/photo\n",
      exif.seconds, thumbs.seconds, both.seconds, both.seconds / files.size() * 1e3,
      both.cpu_seconds / files.size() * 1e3);
  return both;
}

// How the runs are set up: the binary, the test models and the work folder.
struct Setup {
  fs::path binary = MOXEL_BINARY;
  fs::path test_models = MOXEL_BENCH_TEST_MODELS;
  fs::path work;
};

// A fresh data folder, private as the program makes its own, and the environment of a run in it:
// a model table that leads nowhere, with the test models in place or none at all.
std::optional<std::vector<std::string>> data_folder(const Setup& setup, const fs::path& data, bool with_models) {
  fs::remove_all(data);
  fs::create_directories(data);
  fs::permissions(data, fs::perms::owner_all);
  const fs::path table = data.parent_path() / (data.filename().string() + "-models.txt");
  if (!bench::write_model_table(table, setup.test_models, with_models ? &data : nullptr)) return std::nullopt;
  return std::vector<std::string>{"MOXEL_MODEL_TABLE=" + table.string()};
}

// What a run of the program measured.
struct ScanRun {
  bool ok = false;
  double seconds = 0;        // from the scan's command to the last photo done
  double first_stretch = 0;  // seconds of the first kStretch photos
  double last_stretch = 0;   // seconds of the last kStretch photos
  long peak_kb = 0;
  double cpu_seconds = 0;  // the program's, over its whole run
  double stop_seconds = 0;
  double ready_seconds = 0;
};

// The photos of `folders` done: with the models off, each keyed (its thumbnails are made in the
// same step); with the models, each also embedded and face-scanned, `expected` of each.
bool all_done(MoxelProgram& program, const Json& folder_ids, std::int64_t expected, bool with_models) {
  if (with_models) {
    for (const char* status : {"analysis_status", "people_status"}) {
      const auto answer = program.call(status);
      if (!answer.ok() || answer.body.value("models", "") != "ready" || answer.body.value("done", -1) < expected ||
          answer.body.value("done", -1) != answer.body.value("total", -2))
        return false;
    }
    return true;
  }
  const auto progress = program.call("load_progress", {{"folderIds", folder_ids}});
  return progress.ok() && progress.body.value("photos", -1) == expected &&
         progress.body.value("hashed", -1) == expected && progress.body.value("pending", -1) == 0;
}

// Scans `photos` (`count` of them) into the program on `data`, timing the first and the last
// stretch by the program's own count of the photos it has analysed (perf_report).
ScanRun scan_with_program(const Setup& setup, const fs::path& data, const std::vector<std::string>& environment,
                          const fs::path& photos, int count, bool with_models) {
  ScanRun run;
  const fs::path log = data.parent_path() / (data.filename().string() + ".log");
  MoxelProgram program(setup.binary, data, environment, log);
  if (!program.ready()) {
    std::printf("  the program gave no ready line; its log is %s\n", log.c_str());
    return run;
  }
  run.ready_seconds = program.seconds_to_ready();
  // The analysis as fast as the machine allows, as a user waiting for the first scan sets it.
  if (!program.call("set_effort", {{"level", 4}}).ok()) return run;
  if (with_models &&
      !program.wait_until(
          "analysis_status", Json::object(), [](const Json& s) { return s.value("models", "") == "ready"; },
          std::chrono::seconds(120))) {
    std::printf("  the test models did not become ready; the program's log is %s\n", log.c_str());
    return run;
  }
  const auto start = Clock::now();
  const auto scan = program.call("scan_folders", {{"paths", {photos.string()}}});
  if (!scan.ok()) {
    std::printf("  scan_folders answered %d: %s\n", scan.status, scan.body.dump().c_str());
    return run;
  }
  const Json folder_ids = scan.body["folder_ids"];
  double at_first = 0, at_last_start = 0;
  const auto limit = std::chrono::hours(3);
  for (;;) {
    const auto report = program.call("perf_report");
    if (!report.ok()) {
      std::printf("  the program stopped answering; its log is %s\n", log.c_str());
      return run;
    }
    const std::int64_t done = report.body.value("photos_done", std::int64_t{0});
    const double now = seconds_since(start);
    if (at_first == 0 && done >= std::min(kStretch, count)) at_first = now;
    if (at_last_start == 0 && done >= std::max(0, count - kStretch)) at_last_start = now;
    if (done >= count && all_done(program, folder_ids, count, with_models)) break;
    if (Clock::now() - start > limit) {
      std::printf("  not done after %.0f s; the program's log is %s\n", now, log.c_str());
      return run;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  run.seconds = seconds_since(start);
  run.first_stretch = at_first;
  run.last_stretch = run.seconds - at_last_start;
  run.peak_kb = program.peak_kb();
  run.cpu_seconds = program.cpu_seconds();
  run.stop_seconds = program.stop();
  run.ok = true;
  return run;
}

void print_scan(const char* label, const ScanRun& run, int count, const Spent& floor) {
  const int stretch = std::min(kStretch, count);
  const double first_ms = run.first_stretch / stretch * 1e3, last_ms = run.last_stretch / stretch * 1e3;
  std::printf("  %-12s %7.1f s, %6.2f ms/photo; first %d %6.2f ms/photo, last %d %6.2f ms/photo: growth %.2fx (goal "
              "at most 1.2x)\n",
              label, run.seconds, run.seconds / count * 1e3, stretch, first_ms, stretch, last_ms, last_ms / first_ms);
  std::printf("  %-12s peak memory %.0f MB (goal under 300 MB at 100,000 with the test models)", "",
              static_cast<double>(run.peak_kb) / 1024.0);
  std::printf(", processor time %.2f ms/photo", run.cpu_seconds / count * 1e3);
  if (floor.seconds > 0)
    std::printf(", %.2fx of the floor (in processor time %.2fx)", run.seconds / floor.seconds,
                run.cpu_seconds / floor.cpu_seconds);
  std::printf(", ready in %.2f s, stopped in %.2f s%s\n", run.ready_seconds, std::abs(run.stop_seconds),
              run.stop_seconds < 0 ? " (not cleanly)" : "");
}

// On unless the variable says 0.
bool switched_on(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr || std::string_view(value) != "0";
}

// The work folder and everything in it goes, however the bench ends.
struct RemovedAtEnd {
  fs::path path;
  ~RemovedAtEnd() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

// 1,000 new photos, models off: into an empty library, then beside `rows` analysed rows.
void new_photos_beside(const Setup& setup, const image::DecodedPicture& base, std::int64_t rows) {
  constexpr int kNew = 1000;
  const fs::path photos = setup.work / "new-photos";
  // Their indexes follow every scale run's, so that they are new to the library.
  if (!write_photos(base, photos, 10'000'000, kNew)) {
    std::printf("  the new photos could not be written\n");
    return;
  }
  std::printf("%d new photos, models off:\n", kNew);
  double empty_seconds = 0;
  for (const std::int64_t beside : {std::int64_t{0}, rows}) {
    const fs::path data = setup.work / ("data-new-" + std::to_string(beside));
    const auto environment = data_folder(setup, data, false);
    if (!environment) return;
    if (beside > 0) {
      const auto filled = Clock::now();
      if (!bench::fill_analysed_library((data / "moxel.db").string(), beside)) return;
      std::printf("  (%lld analysed rows filled in %.0f s)\n", static_cast<long long>(beside), seconds_since(filled));
    }
    const ScanRun run = scan_with_program(setup, data, *environment, photos, kNew, false);
    if (!run.ok) return;
    char label[64];
    std::snprintf(label, sizeof label, beside == 0 ? "into an empty library" : "beside %lld rows",
                  static_cast<long long>(beside));
    std::printf("  %-28s %6.2f s, %6.2f ms/photo, ready in %.2f s, peak %.0f MB", label, run.seconds,
                run.seconds / kNew * 1e3, run.ready_seconds, static_cast<double>(run.peak_kb) / 1024.0);
    if (beside == 0) empty_seconds = run.seconds;
    else std::printf(": %.2fx of the empty library (goal at most 1.3x)", run.seconds / empty_seconds);
    std::printf("\n");
    fs::remove_all(data);
  }
  fs::remove_all(photos);
}

}  // namespace

int main(int argc, char** argv) {
  // A run logged to a file shows each figure as it comes: a large one takes most of an hour.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::vector<int> counts;
  bool large = moxel::bench::env_or("MOXEL_SCALE_LARGE", 0) == 1;
  for (int i = 1; i < argc; ++i) {
    int count = 0;
    if (std::string_view(argv[i]) == "--large") {
      large = true;
    } else if (std::sscanf(argv[i], "%d", &count) == 1 && count >= 1000 && std::to_string(count) == argv[i]) {
      counts.push_back(count);
    } else {
      std::fprintf(stderr, "usage: %s [--large] [photo counts of 1000 or more]\n", argv[0]);
      return 2;
    }
  }
  if (counts.empty()) counts = {5000, 20000};
  if (large && std::find(counts.begin(), counts.end(), 100000) == counts.end()) counts.push_back(100000);
  std::sort(counts.begin(), counts.end());

  Setup setup;
  char folder_template[] = "/tmp/moxel-scale-bench-XXXXXX";
  if (::mkdtemp(folder_template) == nullptr) {
    std::printf("skipped: no work folder under /tmp\n");
    return 1;
  }
  setup.work = folder_template;
  const RemovedAtEnd removed{setup.work};

  // The photos of the largest run once; each smaller run's folder holds links to its first ones.
  const image::DecodedPicture base = base_picture();
  const fs::path all_photos = setup.work / "photos";
  {
    const auto made = Clock::now();
    if (!write_photos(base, all_photos, 0, counts.back())) {
      std::printf("the photos could not be written in %s\n", all_photos.c_str());
      return 1;
    }
    std::printf("wrote %d photos in %.0f s\n", counts.back(), seconds_since(made));
  }

  // The same processors for the program and for the tools of the floor.
  const int cores = moxel::bench::env_or("MOXEL_SCALE_CORES", 2);
  const int first_core = moxel::bench::env_or("MOXEL_SCALE_FIRST_CORE", 0);
  cpu_set_t pinned;
  CPU_ZERO(&pinned);
  for (int core = first_core; core < first_core + cores && core < CPU_SETSIZE; ++core) CPU_SET(core, &pinned);
  ::sched_setaffinity(0, sizeof pinned, &pinned);
  std::printf("the program and the floor on %d cores (from %d)\n", cores, first_core);

  const bool with_models = switched_on("MOXEL_SCALE_MODELS") && fs::exists(setup.test_models / "digests.txt");
  const bool with_models_off = switched_on("MOXEL_SCALE_MODELS_OFF");
  bool failed = false;
  for (const int count : counts) {
    const fs::path photos = setup.work / ("photos-" + std::to_string(count));
    if (!link_photos(all_photos, photos, count)) return 1;
    std::printf("%d photos:\n", count);
    const Spent floor = switched_on("MOXEL_SCALE_FLOOR")
                            ? floor_spent(photo_paths(photos, count), setup.work / "floor", static_cast<unsigned>(cores))
                            : Spent{};
    for (const bool models : {false, true}) {
      if (models ? !with_models : !with_models_off) continue;
      const fs::path data = setup.work / "data";
      const auto environment = data_folder(setup, data, models);
      if (!environment) return 1;
      const ScanRun run = scan_with_program(setup, data, *environment, photos, count, models);
      if (!run.ok) {
        failed = true;
        continue;
      }
      print_scan(models ? "test models:" : "models off:", run, count, floor);
      fs::remove_all(data);
    }
    fs::remove_all(photos);
  }
  if (switched_on("MOXEL_SCALE_NEW")) new_photos_beside(setup, base, 100'000);
  return failed ? 1 : 0;
}
