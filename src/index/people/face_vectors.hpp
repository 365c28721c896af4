// Face embeddings and what every people operation computes from them: similarity, mean unit
// vector, the scoring of people for a face, spread-out samples and how mixed a set of faces is.
// Everything here is arithmetic on values in memory; the loaders that read faces from the library
// database feed these functions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace moxel::index {

// A face's recognition vector. Stored in `faces.embedding` as consecutive 4-byte little-endian
// floats. Vectors of different lengths may meet; every operation works over the shorter length.
using FaceEmbedding = std::vector<float>;

// A face's vector read where it is held. The clustering works on these, so that a regrouping of a
// large library holds each face's vector once, in the faces it was read into.
using FaceVector = std::span<const float>;
std::vector<FaceVector> face_vectors_of(std::span<const FaceEmbedding> embeddings);

struct PersonEmbeddings {
  std::int64_t person_id = 0;
  std::vector<FaceEmbedding> face_embeddings;
};

struct ScoredPerson {
  std::int64_t person_id = 0;
  float score = 0.0f;
};

struct PersonMatch {
  std::int64_t person_id = 0;
  float score = 0.0f;
  float margin = 0.0f;  // the best score minus the runner-up's (the score itself when alone)
};

// Face id to the person ids the user has said the face is not, in the order they were read.
using RejectionMap = std::unordered_map<std::int64_t, std::vector<std::int64_t>>;

// The photo joined as `h` is present, not a duplicate and not hidden.
inline constexpr std::string_view kVisiblePhotoTerms = "h.missing = 0 AND h.dup = 0 AND h.hidden = 0";

// Sum of a[i] × b[i] over the shorter length, one term at a time in index order in 32-bit floats;
// 0 when either is empty. Nothing is normalised.
float similarity(std::span<const float> a, std::span<const float> b);

// Divides every element by the square root of the sum of squares; leaves the vector as it is when
// that sum is not above 0.
// Adds the embedding to `sum` over the shorter of the two lengths: a mean unit vector is such a
// sum of its embeddings in their order, scaled.
void add_to_sum(std::span<float> sum, std::span<const float> embedding);
void scale_to_unit_length(std::span<float> vector);

// Element-wise sum of the embeddings (each over min(its length, the first's length)), scaled to
// unit length; empty for an empty list; its length is always the first embedding's.
FaceEmbedding mean_unit_vector(std::span<const FaceEmbedding> embeddings);
// The same over the embeddings at `positions`, in that order.
FaceEmbedding mean_unit_vector(std::span<const FaceVector> embeddings, std::span<const std::size_t> positions);
FaceEmbedding mean_unit_vector(std::span<const FaceEmbedding> embeddings, std::span<const std::size_t> positions);

// What a confirmed person's loaded embeddings are cut down to before matching: from 10 faces on,
// the least central 15 % are dropped (order kept); more than 200 left are thinned evenly to 200.
std::vector<FaceEmbedding> trim_and_thin_embeddings(std::vector<FaceEmbedding> embeddings);

// Each candidate not excluded and with embeddings, scored by the mean of its k best similarities
// to `face`; best first, equal scores in candidate order.
std::vector<ScoredPerson> rank_people_for_face(std::span<const float> face,
                                               std::span<const PersonEmbeddings> candidates,
                                               std::span<const std::int64_t> excluded, std::size_t k);
std::optional<PersonMatch> best_person_for_face(std::span<const float> face,
                                                std::span<const PersonEmbeddings> candidates,
                                                std::span<const std::int64_t> excluded, std::size_t k);

// Up to `count` positions among the `pool` heaviest faces (`weights` holds one weight per
// embedding): first the one nearest the mean of all faces, then each time the one least like
// those already picked.
std::vector<std::size_t> pick_spread_faces(std::span<const FaceEmbedding> embeddings, std::span<const float> weights,
                                           std::size_t count, std::size_t pool);

// One person's faces on visible photos in ascending face id, one entry per face in each list.
struct WeightedFaces {
  std::vector<std::int64_t> face_ids;
  std::vector<FaceEmbedding> embeddings;
  std::vector<float> weights;  // detection score × box width × box height
};

// The automatic choice of the face that stands for a person: among the 150 heaviest faces the one
// nearest the mean of all of them. Nothing when there are no faces.
std::optional<std::int64_t> representative_face(const WeightedFaces& faces);

// The share of mismatched pairs (similarity below 0.363) among at most 300 evenly sampled faces;
// 0 for fewer than two.
// The places of the faces that the mixed score of `count` faces compares, ascending: every face
// up to 300, then 300 spread evenly from the first. The score of those faces alone is the same.
std::vector<std::size_t> mixed_sample_positions(std::size_t count);
float mixed_pair_fraction(std::span<const FaceVector> embeddings);
float mixed_pair_fraction(std::span<const FaceEmbedding> embeddings);

// Embeddings of one length laid out eight to a block, element by element, so that one vector is
// compared with many at once. Every similarity it gives equals `similarity` bit for bit: each lane
// still adds its terms one at a time in index order.
class PackedEmbeddings {
 public:
  explicit PackedEmbeddings(std::size_t length) : length_(length) {}

  std::size_t length() const { return length_; }
  std::size_t size() const { return size_; }
  void clear();
  // The embedding must have `length()` elements.
  void push_back(std::span<const float> embedding);
  void assign(std::size_t position, std::span<const float> embedding);
  // Moves the last embedding into `position` and drops the last place.
  void remove_by_moving_last(std::size_t position);

  // out[j - first] = similarity(query, embedding j) for every j in [first, size()).
  void similarities(std::span<const float> query, std::size_t first, float* out) const;
  // The same for four queries at once, much faster over many embeddings than four single calls.
  void similarities(const std::array<std::span<const float>, 4>& queries, std::size_t first,
                    const std::array<float*, 4>& out) const;

 private:
  float* block(std::size_t position) { return lanes_.data() + (position / kLanes) * length_ * kLanes; }

  static constexpr std::size_t kLanes = 8;
  std::size_t length_;
  std::size_t size_ = 0;
  std::vector<float> lanes_;
};

}  // namespace moxel::index
