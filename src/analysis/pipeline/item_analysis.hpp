// What happens to one item of a batch: its bytes are read, its row is stored when it is new or
// changed, and a photo gets its duplicate keys, its decode, its grid thumbnail, its announcement
// and whatever the lent models find in it. Only the row, the keys and the thumbnail are written
// here; the outcome goes to the storing stage.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "analysis/pipeline/batch.hpp"
#include "core/core_error.hpp"
#include "core/files.hpp"
#include "index/library_db.hpp"

namespace moxel::analysis {

// Leaves the bytes it makes room for as they are: a file read into them fills them, so the zeroing
// a plain vector does first would be one more pass over every photo for nothing.
template <class T>
struct UninitialisedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  UninitialisedAllocator() = default;
  template <class U>
  UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* at) noexcept {
    ::new (static_cast<void*>(at)) U;
  }
  template <class U, class... Args>
  void construct(U* at, Args&&... args) {
    ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
  }
};

using FileBytes = std::vector<std::uint8_t, UninitialisedAllocator<std::uint8_t>>;

struct NotRun {
  friend bool operator==(const NotRun&, const NotRun&) = default;
};

enum class OutcomeKind : std::uint8_t {
  Analysed,
  Skipped,     // nothing to do, or the row could not be stored
  Unreadable,  // the content cannot be decoded: final, the analyses are recorded as done
  // The file itself can never be read (too large, no regular file): stored as Unreadable, and its
  // duplicate key is marked, which takes it out of the photos still to key for good.
  NeverReadable,
  Duplicate,   // a copy of a photo the library keeps
  ReadFailed,  // the file could not be read this time: nothing is recorded, it is read again later
};

struct ItemOutcome {
  OutcomeKind kind = OutcomeKind::Skipped;
  std::variant<NotRun, ClipEmbedding, std::string> embedding;
  std::variant<NotRun, std::vector<FoundFace>, std::string> faces;
  std::vector<ClipEmbedding> frame_vectors;
  std::vector<std::uint8_t> new_face_art;  // 0 real, 1 artwork, 2 the check failed
  std::vector<std::pair<std::int64_t, bool>> old_face_art;
};

// The models one item is analysed with; null where the item does not ask or the batch has none.
struct ItemModels {
  SearchModel* search_model = nullptr;
  FaceAnalyzer* face_models = nullptr;
  SearchModel* art_model = nullptr;
  const ArtVectors* art_vectors = nullptr;
};

// A file read whole for one item. `sha256` is the digest of its content when the read was asked to
// make it: the bytes are then hashed as they come in, and the duplicate keys need no second pass.
struct ItemBytes {
  FileBytes bytes;
  std::optional<std::string> sha256;
};

// Opens an item's own file for reading; the library's opener reaches it from its library folder
// with no link followed (`index::open_folder_file`).
using ItemFileOpener = std::function<core::Result<core::FileHandle>(const std::string& path)>;

// The item's bytes, from the file `open` gives (without one, from the file at `path`, a link at
// that name refused); a cloud item's are read from its local copy.
core::Result<ItemBytes> read_item_bytes(const std::string& path, bool with_sha256 = false,
                                        const ItemFileOpener& open = {});
// The opener of the items of the library folder `folder_id`.
ItemFileOpener folder_file_opener(const index::LibraryDb& library, std::int64_t folder_id);

// (photo id, outcome); the id is 0 when the row could not be stored.
std::pair<std::int64_t, ItemOutcome> analyse_item(AnalysisPipeline& pipeline, WorkItem item,
                                                  std::optional<core::Result<ItemBytes>> bytes,
                                                  const ItemModels& models);

// Faces in detection order, each with its vector; the first failure drops them all.
std::variant<std::vector<FoundFace>, std::string> detect_and_embed_faces(FaceAnalyzer& models,
                                                                         const RasterView& picture);

// The size the search model is handed a picture at: shorter side 256, never enlarged.
std::pair<std::uint32_t, std::uint32_t> embedding_input_size(std::uint32_t width, std::uint32_t height);

}  // namespace moxel::analysis
