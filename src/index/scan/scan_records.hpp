// The per-file records a scan writes: the scan state of a known path, the one writer of a file's
// `photos` row, and the marks of files a scan no longer finds.
#pragma once

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/core_error.hpp"
#include "index/library_db.hpp"

namespace moxel::index {

struct PhotoScanState {
  std::int64_t id = 0;
  std::int64_t size = 0;
  std::int64_t mtime = 0;
  bool missing = false;
  bool reread = false;
  friend bool operator==(const PhotoScanState&, const PhotoScanState&) = default;
};

// What a writer read from a file.
struct MediaFacts {
  std::uint8_t kind = 0;  // 0 photo, 1 video
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::int64_t> taken_at;  // already chosen by the date rules
  std::optional<std::string> camera;
  std::optional<double> gps_lat;
  std::optional<double> gps_lon;
  std::optional<std::int64_t> duration_ms;
};

#ifdef MOXEL_TEST_SEAMS
// One path's state, as the tests look at a row.
core::Result<std::optional<PhotoScanState>> photo_scan_state(const LibraryDb& db, std::string_view path);
#endif
// The same for many paths under one hold of the connection, answered in the paths' order; a scan
// asks for a whole batch of files at once.
core::Result<std::vector<std::optional<PhotoScanState>>> photo_scan_states(const LibraryDb& db,
                                                                           std::span<const std::string_view> paths);

// Text kept in blocks that never move: what `add` gives back stays valid while more is added, and
// growing copies nothing. A scan keeps the paths of a whole library folder, twice; in one string
// that doubles as it grows, each path would be copied again and fresh memory touched twice over.
class TextBlocks {
 public:
  std::string_view add(std::string_view text);

 private:
  static constexpr std::size_t kBlockBytes = std::size_t{64} * 1024;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* free_ = nullptr;  // the unused rest of the newest block of kBlockBytes
  std::size_t left_ = 0;
};

// The scan states of many rows, by path, their paths kept in blocks of text, the rows in the byte
// order of the paths. Lookups that come in about that order (a sorted walk's) are answered at the
// place after the last one found; any other by a binary search.
class KnownPhotoStates {
 public:
  void add(std::string_view path, const PhotoScanState& state);  // in ascending byte order
  const PhotoScanState* find(std::string_view path) const;
  std::size_t size() const { return rows_.size(); }

 private:
  struct Row {
    std::string_view path;
    PhotoScanState state;
  };
  TextBlocks paths_;
  std::deque<Row> rows_;          // grows a block at a time, never moved as a whole
  mutable std::size_t next_ = 0;  // the row after the last one found
};

// The paths a walk met, kept in blocks of text: a scan meets every file of a library folder, and a
// set of strings would allocate for each one, on the walk's way. The table that answers `contains`
// is made once, by `index`, after the last path came in.
class SeenPaths {
 public:
  SeenPaths() = default;
  SeenPaths(std::initializer_list<std::string_view> paths);

  void insert(std::string_view path) { paths_.push_back(text_.add(path)); }
  void reserve(std::size_t paths) { paths_.reserve(paths); }
  // Makes the table of the paths inserted so far; until then `contains` looks at each in turn.
  void index();
  bool contains(std::string_view path) const;
  // The paths inserted, each counted once if inserted once.
  std::size_t size() const { return paths_.size(); }
  bool empty() const { return paths_.empty(); }

 private:
  TextBlocks text_;
  std::vector<std::string_view> paths_;  // into `text_`
  std::vector<std::uint32_t> table_;     // open addressing: 1 + a path's place, 0 where none is
  std::size_t indexed_ = 0;              // the paths the table holds
};

// The scan states of every row whose path lies below the folder `root` (at any depth, whichever
// library folder the row belongs to), read in one pass over the path index: a scan that meets
// most of its files again asks once instead of once per file.
core::Result<KnownPhotoStates> photo_scan_states_below(const LibraryDb& db, std::string_view root);
// Those of them whose paths lie from `from` on (an empty bound: the first path below `root`) and
// before `to` (empty: past the last one), read on the read-only connection where `on_reader` asks
// for it and the library has one, so that two parts can be read at once.
core::Result<KnownPhotoStates> photo_scan_states_below(const LibraryDb& db, std::string_view root,
                                                       std::string_view from, std::string_view to, bool on_reader);

// Inserts or updates the row of `path` and returns its id. When the size or mtime of a known path
// changed, its analysis results and duplicate keys go and its people are brought up to date;
// picks, user tags, marks and edits always stay. Pending tags of the path become user tags.
core::Result<std::int64_t> upsert_photo(const LibraryDb& db, std::int64_t folder_id, std::string_view path,
                                        std::int64_t size, std::int64_t mtime, const MediaFacts& facts,
                                        std::optional<std::int64_t> exif_at);

// One file's row for `upsert_photos`.
struct PhotoToStore {
  std::string path;
  std::int64_t size = 0;
  std::int64_t mtime = 0;
  MediaFacts facts;
  std::optional<std::int64_t> exif_at;
};
// The same for many files, under one hold of the connection and in one transaction: stored whole
// or not at all, with one sync of the disk. Answers each path's scan state from before the write,
// in the files' order.
core::Result<std::vector<std::optional<PhotoScanState>>> upsert_photos(const LibraryDb& db, std::int64_t folder_id,
                                                                       std::span<const PhotoToStore> photos);

// The same for a file found in the folder earlier (an analysis job): written only while the folder
// of that id still holds the path, else `NotFound`. A job outliving the removal of its folder
// must not file its row under a later folder that got the same id.
core::Result<std::int64_t> upsert_photo_in_folder(const LibraryDb& db, std::int64_t folder_id, std::string_view path,
                                                  std::int64_t size, std::int64_t mtime, const MediaFacts& facts,
                                                  std::optional<std::int64_t> exif_at);
// True when `path` lies below the folder `folder_path` ("/" separating; exact bytes).
bool folder_holds_path(std::string_view folder_path, std::string_view path);

// Marks the folder's present rows whose path (exact text) the walk did not see; returns how many.
core::Result<std::int64_t> mark_folder_missing_files(const LibraryDb& db, std::int64_t folder_id,
                                                     const SeenPaths& seen_paths);
#ifdef MOXEL_TEST_SEAMS
// A row marked missing as a scan that no longer finds its file marks it.
core::Status mark_photo_missing(const LibraryDb& db, std::int64_t photo_id);
#endif

}  // namespace moxel::index
