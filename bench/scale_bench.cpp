// The first scan of a new library as it grows: N distinct small JPEGs in folders of a hundred,
// scanned from `start_scan` until every photo has its row, its keys and its grid thumbnail, with the
// models off and then with the test models (until every photo is also embedded and face-scanned).
// Each size prints the cost per photo and its growth over the smallest size (goal: within 1.2x at
// 100,000 of 5,000), the peak memory of the run (goal: under 300 MB at 100,000) and how its memory
// stands at its end (SQLite's share, the heap, resident pages), and beside them in
// the same run the floor of the same work on the same files and cores: `exiftool -fast` for the
// metadata and `vipsthumbnail` for the grid thumbnails, each spread over the cores (goal: the scan
// with the models off within 1.0x of that floor).
//
// The photos are made once from the real camera photos of the project's sample media and kept in
// the build folder: each a crop of its own of a source, re-encoded, with its own EXIF date, camera
// and GPS position. The runs are pinned to MOXEL_SCALE_CORES processors (2 unless told), the size
// a tester's laptop gives.
//
// Usage: moxel_scale_bench [photo counts…]; 5000 and 20000 by default, 100000 too when
// MOXEL_SCALE_LARGE=1. MOXEL_SCALE_MODELS=0 leaves out the runs with the test models,
// MOXEL_SCALE_MODELS_OFF=0 those with the models off,
// MOXEL_SCALE_FLOOR=0 the floor; MOXEL_SCALE_FIRST_CORE picks the first of the pinned processors
// (0 unless told), so that two runs can share a machine without sharing processors.
#include <malloc.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "analysis/face_models.hpp"
#include "analysis/library_adapters.hpp"
#include "analysis/onnx_runtime.hpp"
#include "analysis/pipeline/pipeline_state.hpp"
#include "analysis/search_model.hpp"
#include "bench_support.hpp"
#include "core/idle_memory.hpp"
#include "core/perf_presets.hpp"
#include "image/decoded_picture.hpp"
#include "image/image_codecs.hpp"
#include "image/jpeg_copies.hpp"
#include "image/thumbs.hpp"
#include "index/library_folders.hpp"
#include "index/scan/scan_run.hpp"
#include "quiet_scan.hpp"
#include "index/sqlite.hpp"
#include "support/library_folders.hpp"

namespace {

namespace fs = std::filesystem;
using namespace moxel;
using Clock = std::chrono::steady_clock;
using moxel::bench::files_in;
using moxel::bench::seconds_since;

constexpr int kPhotosPerFolder = 100;
constexpr std::uint32_t kSourceSide = 1200;  // the sources are decoded to about this size first
constexpr std::uint32_t kCropWidth = 800, kCropHeight = 600;

std::vector<std::uint8_t> read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

bool is_jpeg_name(const fs::path& path) {
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext == ".jpg" || ext == ".jpeg";
}

// Every real photo of the sample media that decodes to at least the crop's size.
std::vector<image::DecodedPicture> source_pictures(const fs::path& media) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(media, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_regular_file() && is_jpeg_name(it->path()) && it->file_size() >= 200'000) found.push_back(it->path());
  std::sort(found.begin(), found.end());
  std::vector<image::DecodedPicture> pictures;
  for (const auto& path : found) {
    const auto bytes = read_all(path);
    const auto size = image::jpeg_header_size(image::JpegInput{nullptr, bytes});
    if (!size || std::uint64_t{size->first} * size->second > 40'000'000) continue;
    auto decoded = image::decode_jpeg_reduced(image::JpegInput{nullptr, bytes}, kSourceSide);
    if (!decoded || decoded->width < kCropWidth + 64 || decoded->height < kCropHeight + 64) continue;
    pictures.push_back(image::to_rgb8(std::move(*decoded)));
  }
  return pictures;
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

// Photo `index`: a crop of its own of a source, re-encoded, with EXIF of its own after SOI.
std::vector<std::uint8_t> photo_of(const std::vector<image::DecodedPicture>& sources, int index) {
  const image::DecodedPicture& source = sources[static_cast<std::size_t>(index) % sources.size()];
  const int turn = index / static_cast<int>(sources.size());
  const std::uint32_t spare_x = source.width - kCropWidth, spare_y = source.height - kCropHeight;
  const std::uint32_t left = static_cast<std::uint32_t>(turn * 7919) % spare_x;
  const std::uint32_t top = static_cast<std::uint32_t>(turn * 104729 / spare_x) % spare_y;
  image::DecodedPicture crop;
  crop.width = kCropWidth;
  crop.height = kCropHeight;
  crop.layout = image::PixelLayout::Rgb8;
  crop.samples.resize(std::size_t{kCropWidth} * kCropHeight * 3);
  for (std::uint32_t y = 0; y < kCropHeight; ++y)
    std::memcpy(&crop.samples[std::size_t{y} * kCropWidth * 3],
                &source.samples[(std::size_t{top + y} * source.width + left) * 3], std::size_t{kCropWidth} * 3);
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

fs::path photo_path(const fs::path& library, int index) {
  char folder[32], name[32];
  std::snprintf(folder, sizeof folder, "%04d_ALBUM", index / kPhotosPerFolder);
  std::snprintf(name, sizeof name, "IMG_%06d.JPG", index);
  return library / folder / name;
}

// The paths of the library's `count` photos.
std::vector<fs::path> photo_paths(const fs::path& photos, int count) {
  std::vector<fs::path> paths;
  paths.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) paths.push_back(photo_path(photos, i));
  return paths;
}

// The library of `count` photos, made unless a complete one is there; false when it could not be.
bool library_of(const fs::path& folder, const std::vector<image::DecodedPicture>& sources, int count) {
  const std::string recipe = std::to_string(count) + " crops of " + std::to_string(sources.size()) + " sources, v1";
  const fs::path marker = folder / "complete";
  {
    std::ifstream in(marker);
    std::string stored;
    if (std::getline(in, stored) && stored == recipe) return true;
  }
  fs::remove_all(folder);
  for (int i = 0; i < count; i += kPhotosPerFolder)
    fs::create_directories(photo_path(folder / "photos", i).parent_path());
  std::printf("making %d photos in %s ...\n", count, folder.c_str());
  std::fflush(stdout);
  std::atomic<int> next{0};
  std::atomic<bool> failed{false};
  std::vector<std::thread> makers;
  for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t)
    makers.emplace_back([&] {
      for (int i = next++; i < count && !failed; i = next++) {
        const auto bytes = photo_of(sources, i);
        std::ofstream out(photo_path(folder / "photos", i), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (bytes.empty() || !out) failed = true;
      }
    });
  for (auto& maker : makers) maker.join();
  if (failed) {
    std::printf("skipped: the library could not be written\n");
    return false;
  }
  std::ofstream(marker) << recipe << "\n";
  return true;
}

// On the reader, whose page cache is SQLite's small default: the bench's own counts, taken ten
// times a second, leave the main connection's cache as the program's own work leaves it.
std::int64_t count_of(const index::LibraryDb& db, const char* sql) {
  if (!db.has_reader()) {
    index::ConnectionGuard guard(db);
    return index::query_i64(guard.connection(), sql).value_or(-1);
  }
  index::ConnectionGuard guard(db, index::ConnectionGuard::Reader{});
  return index::query_i64(guard.connection(), sql).value_or(-1);
}

// Where the run's memory stands at its end: what SQLite held at most, what the heap holds, and
// the resident pages of the process by kind.
void print_memory_split() {
  const struct mallinfo2 heap = ::mallinfo2();
  std::printf(
      "  memory: SQLite at most %.0f MB, heap in use %.0f MB (%.0f MB free in it), resident %.0f MB of "
      "which anonymous %.0f MB, files %.0f MB\n",
      static_cast<double>(sqlite3_memory_highwater(0)) / 1048576.0,
      static_cast<double>(heap.uordblks + heap.hblkhd) / 1048576.0, static_cast<double>(heap.fordblks) / 1048576.0,
      bench::proc_status_kb("VmRSS") / 1024.0, bench::proc_status_kb("RssAnon") / 1024.0,
      bench::proc_status_kb("RssFile") / 1024.0);
}

struct Models {
  std::shared_ptr<analysis::SearchModel> search;
  std::shared_ptr<analysis::FaceAnalyzer> faces;
};

// The first scan of `library` into a fresh data folder, in this process (run it in a child for
// its own peak memory). Prints its time per photo, over the whole run and over its last tenth.
bool first_scan(const fs::path& work, const fs::path& library, std::int64_t count, const Models* models,
                const char* label) {
  fs::remove_all(work);
  fs::create_directories(work);
  auto opened = index::open_library_db((work / "moxel.db").string());
  if (!opened.ok()) return false;
  auto db = std::make_shared<index::LibraryDb>(std::move(opened).value());
  auto folder = test_support::add_library_folder(*db, library);
  if (!folder.ok()) return false;
  auto scan_state = std::make_shared<index::ScanState>();
  const fs::path thumbs = work / "thumbs";
  auto config = analysis::pipeline_config_perf_threads(
      analysis::pipeline_config_new(thumbs, db, [scan_state] { return scan_state->scan_running.load(); }));
  config.links.people = analysis::library_people_links(db);
  config.links.pair_live_photos = analysis::library_live_photo_pairing(db);
  auto handle = analysis::start_analysis_pipeline(std::move(config));
  if (models) {
    handle->pipeline()->set_search_model(models->search);
    handle->pipeline()->set_face_models(models->faces);
  }
  const auto start = Clock::now();
  index::ScanServices services{*db, std::make_shared<bench::QuietScan>(), handle->pipeline()};
  if (!index::start_scan(services, scan_state, *folder, false).ok()) return false;
  const char* done_sql = models ? "SELECT (SELECT count(*) FROM embeddings) + (SELECT count(*) FROM face_scans)"
                                : "SELECT count(*) FROM photos WHERE hash IS NOT NULL";
  const std::int64_t target = models ? 2 * count : count;
  double at_nine_tenths = 0;
  for (;;) {
    const std::int64_t done = count_of(*db, done_sql);
    if (at_nine_tenths == 0 && done * 10 >= target * 9) at_nine_tenths = seconds_since(start);
    if (done >= target) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  while (static_cast<std::int64_t>(files_in(thumbs / "grid")) < count)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const double seconds = seconds_since(start);
  handle->stop_analysis_pipeline();
  index::wait_for_scan_end(*scan_state);
  std::printf("  %-22s %7.1f s  %6.2f ms/photo  (last tenth %6.2f ms/photo)", label, seconds, seconds / count * 1e3,
              (seconds - at_nine_tenths) / (count / 10.0) * 1e3);
  std::printf("\n");
  print_memory_split();
  return true;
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

std::optional<Models> test_models(const fs::path& folder) {
  if (!analysis::onnxruntime_version().ok()) return std::nullopt;
  auto search = analysis::load_search_model(folder / "clip");
  auto faces = analysis::load_face_models(folder / "faces");
  if (!search.ok() || !faces.ok()) return std::nullopt;
  return Models{*search, *faces};
}

// On unless the variable says 0.
bool switched_on(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr || std::string_view(value) != "0";
}

}  // namespace

int main(int argc, char** argv) {
  // A run logged to a file shows each figure as it comes: a large one takes most of an hour.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  core::hand_back_large_frees();  // the allocator as the program sets it at its start
  std::vector<int> counts;
  for (int i = 1; i < argc; ++i) {
    int count = 0;
    if (std::sscanf(argv[i], "%d", &count) != 1 || count < 1000 || std::to_string(count) != argv[i]) {
      std::fprintf(stderr, "usage: %s [photo counts of 1000 or more]\n", argv[0]);
      return 2;
    }
    counts.push_back(count);
  }
  if (counts.empty()) counts = {5000, 20000};
  if (argc == 1 && moxel::bench::env_or("MOXEL_SCALE_LARGE", 0) == 1) counts.push_back(100000);

  const fs::path cache = MOXEL_BENCH_CACHE;
  const fs::path media = cache.parent_path() / "sample-media";
  moxel::bench::RunOptions fetch;
  fetch.environment = {"SKIP=plasma-workspace-wallpapers mate-backgrounds golang-1.19-src"};
  if (!moxel::bench::run_timed({MOXEL_FETCH_SAMPLE_MEDIA, MOXEL_SAMPLE_MEDIA_SCRIPT, media.string()}, fetch).ok) {
    std::printf("skipped: the sample media could not be fetched\n");
    return 0;
  }
  // The sources and the photos' paths are dropped before the runs: a forked run keeps every page
  // of its parent, and its peak would count them as the program's.
  std::size_t source_count = 0;
  {
    const std::vector<image::DecodedPicture> sources = source_pictures(media);
    if (sources.empty()) {
      std::printf("skipped: no real photo large enough in %s\n", media.c_str());
      return 0;
    }
    source_count = sources.size();
    for (int count : counts)
      if (!library_of(cache / ("scale-library-" + std::to_string(count)), sources, count)) return 0;
  }

  // The same processors for the program and for the tools of the floor.
  const int cores = moxel::bench::env_or("MOXEL_SCALE_CORES", 2);
  const int first_core = moxel::bench::env_or("MOXEL_SCALE_FIRST_CORE", 0);
  cpu_set_t pinned;
  CPU_ZERO(&pinned);
  for (int core = first_core; core < first_core + cores && core < CPU_SETSIZE; ++core) CPU_SET(core, &pinned);
  ::sched_setaffinity(0, sizeof pinned, &pinned);
  core::set_perf_preset(static_cast<std::uint8_t>(core::PerfPreset::Fastest));
  std::printf("on %d cores, %zu analysis workers, %zu sources\n", cores, core::max_workers(), source_count);

  const bool with_models = switched_on("MOXEL_SCALE_MODELS");
  const auto models = with_models ? test_models(MOXEL_BENCH_TEST_MODELS) : std::nullopt;
  if (with_models && !models) std::printf("the test models could not be loaded: the runs with models are left out\n");
  const bool with_models_off = switched_on("MOXEL_SCALE_MODELS_OFF");
  double first_off = 0, first_models = 0;
  for (std::size_t at = 0; at < counts.size(); ++at) {
    const int count = counts[at];
    const fs::path library = cache / ("scale-library-" + std::to_string(count)) / "photos";
    std::printf("%d photos:\n", count);
    // Folders of this run's own, named after its first processor, so that runs at once share none.
    const std::string run_name = std::to_string(count) + "-" + std::to_string(first_core);
    const fs::path run_folder = cache / ("scale-run-" + run_name);
    const bool with_floor = switched_on("MOXEL_SCALE_FLOOR");
    const Spent floor = with_floor ? floor_spent(photo_paths(library, count), cache / ("scale-floor-" + run_name),
                                                 static_cast<unsigned>(cores))
                                   : Spent{};
    core::give_back_freed_memory();  // what the floor's lists freed is not the run's
    if (with_models_off) {
      const auto off = moxel::bench::run_in_child(
          [&] { return first_scan(run_folder, library, count, nullptr, "first scan, models off"); });
      const double off_ms = off.seconds / count * 1e3;
      std::printf("  peak %.0f MB, processor time %.2f ms/photo\n", off.peak_kb / 1024.0,
                  off.cpu_seconds / count * 1e3);
      if (at == 0) first_off = off_ms;
      std::printf("  models off: %.2f ms/photo, %.2fx of %d photos (goal at most 1.2x)", off_ms, off_ms / first_off,
                  counts[0]);
      if (floor.seconds > 0)
        std::printf(", %.2fx of the floor (goal at most 1.0x; in processor time %.2fx)", off.seconds / floor.seconds,
                    off.cpu_seconds / floor.cpu_seconds);
      std::printf("\n");
    }
    if (models) {
      const auto with = moxel::bench::run_in_child(
          [&] { return first_scan(run_folder, library, count, &*models, "first scan, test models"); });
      const double with_ms = with.seconds / count * 1e3;
      std::printf("  peak %.0f MB, processor time %.2f ms/photo\n", with.peak_kb / 1024.0,
                  with.cpu_seconds / count * 1e3);
      if (at == 0) first_models = with_ms;
      std::printf("  test models: %.2f ms/photo, %.2fx of %d photos (goal at most 1.2x)\n", with_ms,
                  with_ms / first_models, counts[0]);
    }
    std::fflush(stdout);
  }
  for (int count : counts)
    fs::remove_all(cache / ("scale-run-" + std::to_string(count) + "-" + std::to_string(first_core)));
  return 0;
}
