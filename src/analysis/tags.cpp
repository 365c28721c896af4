/*
 * Picks tags for a photo by comparing its vector with the vectors of a list of label prompts.
 * prepare_tag_prompts embeds the labels once, tags first and extras after. score_photo_tags then
 * takes one dot product per label, turns these into probabilities with tag_softmax, selects
 * candidates and drops those that are extras. Extras thus take probability away from the tags
 * without being returned. Scoring only reads the prompts, so one TagPrompts serves many photos.
 */
#include "analysis/tags.hpp"

#include <algorithm>
#include <cmath>

#include "core/sort_orders.hpp"

namespace moxel::analysis {

namespace {

using namespace std::string_view_literals;

// A label given to prepare_tag_prompts goes word for word into the prompt and comes back as the
// tag's text, so a new spelling changes both the vector and the tag.
constexpr std::string_view kPeople[] = {"people",      "crowd",  "child",  "baby",  "portrait",
                                        "group photo", "selfie", "couple", "family"};
constexpr std::string_view kOccasions[] = {"wedding",  "bride",    "birthday party", "graduation",
                                           "parade",   "festival", "funeral",        "christmas tree",
                                           "presents", "balloons", "candles",        "fireworks"};
constexpr std::string_view kActivities[] = {"dancing",  "sport",   "football", "running",       "cycling",
                                            "swimming", "skiing",  "hiking",   "playing music", "barbecue",
                                            "fishing",  "sailing", "camping",  "climbing",      "tennis",
                                            "golf",     "surfing", "cooking",  "picnic"};
constexpr std::string_view kSettings[] = {"beach",  "sea",         "lake",   "river",    "waterfall", "mountain",
                                          "forest", "countryside", "field",  "desert",   "snow",      "garden",
                                          "park",   "harbour",     "farm",   "campsite", "rocks",     "cliff",
                                          "island", "cave",        "canyon", "vineyard"};
constexpr std::string_view kPlaces[] = {
    "city street", "skyline",    "bridge",        "building",    "church",     "castle",        "museum",
    "market",      "restaurant", "kitchen",       "living room", "bedroom",    "bathroom",      "office",
    "school",      "airport",    "train station", "road",        "playground", "swimming pool", "stadium",
    "concert",     "bar",        "hotel",         "shop",        "library",    "hospital",      "gym",
    "cinema",      "theatre",    "cemetery",      "temple",      "lighthouse", "ruins"};
constexpr std::string_view kSky[] = {"sunset",  "sunrise", "night", "rain",  "fog",       "clouds",
                                     "rainbow", "sky",     "moon",  "stars", "lightning", "storm"};
constexpr std::string_view kAnimals[] = {
    "dog",   "cat",    "horse",    "cow",  "sheep",   "bird",    "fish",        "butterfly", "insect", "duck",
    "deer",  "monkey", "elephant", "lion", "rabbit",  "chicken", "zoo animals", "pig",       "goat",   "owl",
    "snake", "turtle", "squirrel", "bear", "giraffe", "penguin", "dolphin",     "whale"};
constexpr std::string_view kPlants[] = {"flowers",   "trees",  "autumn leaves", "grass",
                                        "palm tree", "cactus", "mushroom",      "crops"};
constexpr std::string_view kVehicles[] = {"car",  "truck", "bus",   "bicycle",   "motorbike",  "boat",
                                          "ship", "plane", "train", "tractor",   "helicopter", "caravan",
                                          "tram", "ferry", "taxi",  "ambulance", "fire engine"};
constexpr std::string_view kFood[] = {"food",       "cake",      "pizza", "coffee",    "drinks", "fruit",
                                      "vegetables", "ice cream", "bread", "breakfast", "wine"};
constexpr std::string_view kArt[] = {"painting", "statue",   "mural",    "graffiti", "stained glass",
                                     "mosaic",   "fountain", "monument", "drawing"};
constexpr std::string_view kThings[] = {"book", "computer", "phone", "television", "toys", "tent",
                                        "flag", "sign",     "map",   "guitar",     "piano"};
constexpr std::string_view kDocuments[] = {"document", "screenshot", "receipt", "whiteboard", "text"};
constexpr std::string_view kStyle[] = {"close-up", "aerial view", "panorama", "black and white photo", "blurry photo"};

// The order matters: a group's position is the index tag_group_of returns, and taxonomy_labels
// flattens the groups in this order. The tags pass lists photos whose tags version is missing or
// differs from kTagsVersion, so an edit here does not by itself reach photos already tagged under
// that version.
constexpr TagGroup kTaxonomy[] = {
    {"People", kPeople},
    {"Occasions", kOccasions},
    {"Activities", kActivities},
    {"Settings", kSettings},
    {"Places", kPlaces},
    {"Sky and weather", kSky},
    {"Animals", kAnimals},
    {"Plants", kPlants},
    {"Vehicles", kVehicles},
    {"Food and drink", kFood},
    {"Art", kArt},
    {"Things", kThings},
    {"Documents and screens", kDocuments},
    {"Photo style", kStyle},
};

// tag_group_of does not search these. They matter only as extras, where a close match such as
// "wall" lowers the probability of every tag.
constexpr std::string_view kBackground[] = {"ring",
                                            "jewellery",
                                            "watch",
                                            "necklace",
                                            "hands",
                                            "feet",
                                            "face",
                                            "hair",
                                            "tattoo",
                                            "shoes",
                                            "bag",
                                            "clothes",
                                            "furniture",
                                            "plant",
                                            "tools",
                                            "machine",
                                            "toy animal",
                                            "insect close-up",
                                            "reptile",
                                            "spider",
                                            "pet",
                                            "wild animal",
                                            "sculpture",
                                            "pattern",
                                            "texture",
                                            "logo",
                                            "poster",
                                            "box",
                                            "bottle",
                                            "plate",
                                            "cup",
                                            "window",
                                            "door",
                                            "wall",
                                            "floor",
                                            "ceiling",
                                            "bed",
                                            "chair",
                                            "table",
                                            "lamp",
                                            "mirror",
                                            "shelf",
                                            "cables",
                                            "pavement",
                                            "an object on a table",
                                            "an abstract image",
                                            "a dark photo",
                                            "an empty room"};

// A floor on the cosine similarity itself. Softmax only ranks labels against each other, so
// without it a photo that matches nothing well would still get its best label.
constexpr float kMinScore = 0.22f;
constexpr float kMinProbability = 0.15f;
// Probabilities sum to 1, so at most six labels can reach 0.15 (7 x 0.15 = 1.05); this cap
// therefore bites only when six tags pass.
constexpr std::size_t kMaxTags = 5;

}  // namespace

std::span<const TagGroup> tag_taxonomy() { return kTaxonomy; }
std::span<const std::string_view> background_labels() { return kBackground; }

std::vector<std::string> taxonomy_labels() {
  std::vector<std::string> labels;
  for (const auto& group : kTaxonomy)
    for (auto tag : group.tags) labels.emplace_back(tag);
  return labels;
}

// Inner lists keep the table's order, so the index from tag_group_of picks the matching list here.
std::vector<std::vector<std::string>> taxonomy_group_labels() {
  std::vector<std::vector<std::string>> groups;
  for (const auto& group : kTaxonomy) groups.emplace_back(group.tags.begin(), group.tags.end());
  return groups;
}

// Scans the whole table and compares case-sensitively: "dog" gives ("Animals", 6), "Dog" gives
// nothing. The returned name views a string literal, so it stays valid after the call.
std::optional<std::pair<std::string_view, std::size_t>> tag_group_of(std::string_view label) {
  for (std::size_t i = 0; i < std::size(kTaxonomy); ++i)
    for (auto tag : kTaxonomy[i].tags)
      if (tag == label) return std::pair{kTaxonomy[i].name, i};
  return std::nullopt;
}

// A plain < leaves NaN unordered, which breaks the strict weak ordering std::stable_sort requires.
// Comparing keys gives NaN a fixed place; rank_text_hits sorts with this too.
bool total_order_less(float a, float b) { return core::float_total_order_key(a) < core::float_total_order_key(b); }

core::Result<TagPrompts> prepare_tag_prompts(SearchModel& model, const std::vector<std::string>& tags,
                                             const std::vector<std::string>& extras) {
  TagPrompts prompts;
  prompts.labels = tags;
  prompts.labels.insert(prompts.labels.end(), extras.begin(), extras.end());
  // The border between tags and extras: score_photo_tags skips indices from here on, so the tags
  // must come first in the list.
  prompts.tag_count = tags.size();
  for (const auto& label : prompts.labels) {
    auto vector = model.embed_text("a photo of " + label);
    // One failed label discards the vectors made so far, so a returned TagPrompts has a vector for
    // each label at the same index.
    if (!vector.ok()) return model_error("cannot embed \"" + label + "\": " + vector.error().detail());
    prompts.vectors.push_back(std::move(*vector));
  }
  return prompts;
}

std::vector<float> tag_softmax(const std::vector<float>& scores) {
  // Starting from -INFINITY lets negative scores set the maximum. Empty input leaves it there,
  // skips the loops and returns an empty vector.
  float m = -INFINITY;
  for (float s : scores) m = std::fmax(m, s);
  std::vector<float> e;
  e.reserve(scores.size());
  float sum = 0.0f;
  for (float s : scores) {
    // Subtracting the maximum leaves the probabilities unchanged but keeps exponents at or below
    // 0; exp(100) would overflow a float. The top label adds exactly 1, so the sum is not zero.
    // Scores 0.30 and 0.28 give 1 and about 0.135, hence probabilities of about 0.88 and 0.12.
    e.push_back(std::exp(100.0f * (s - m)));
    sum += e.back();
  }
  for (float& v : e) v /= sum;
  return e;
}

namespace {

// The same over probabilities already computed from `scores`.
std::vector<std::size_t> select_tag_candidates(const std::vector<float>& scores, const std::vector<float>& probability,
                                               std::size_t limit, float min_score, float min_probability) {
  std::size_t best = 0;
  for (std::size_t j = 1; j < scores.size(); ++j)
    if (!total_order_less(scores[j], scores[best])) best = j;
  std::vector<std::size_t> candidates;
  // The best label is excused from the probability floor but not from the score floor: if it
  // scores 0.20 against a minimum of 0.22, nothing passes.
  for (std::size_t j = 0; j < scores.size(); ++j)
    if (scores[j] >= min_score && (probability[j] >= min_probability || j == best)) candidates.push_back(j);
  // The arguments are swapped to sort from high to low; being stable, the sort keeps equal
  // probabilities in label order.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [&](std::size_t a, std::size_t b) { return total_order_less(probability[b], probability[a]); });
  // Cut only after sorting, so the least probable candidates are the ones dropped.
  if (candidates.size() > limit) candidates.resize(limit);
  return candidates;
}

}  // namespace

std::vector<std::size_t> select_tag_candidates(const std::vector<float>& scores, std::size_t limit, float min_score,
                                               float min_probability) {
  if (scores.empty()) return {};
  // Five arguments select the helper above; score_photo_tags calls it directly because it needs
  // the probabilities for its result as well.
  return select_tag_candidates(scores, tag_softmax(scores), limit, min_score, min_probability);
}

std::vector<ScoredTag> score_photo_tags(const TagPrompts& prompts, const ClipEmbedding& photo) {
  std::vector<float> scores;
  scores.reserve(prompts.vectors.size());
  // Both vectors have unit length, so this is their cosine similarity.
  for (const auto& vector : prompts.vectors) scores.push_back(dot_common(photo, vector));
  const auto probability = tag_softmax(scores);
  std::vector<ScoredTag> tags;
  // No limit here, because extras are still among the candidates. With six passing and one of them
  // an extra, a limit of five could return four tags where five qualify.
  for (std::size_t j : select_tag_candidates(scores, probability, std::numeric_limits<std::size_t>::max(), kMinScore,
                                             kMinProbability)) {
    // An extra can be the best label and use up the exemption; tags then need the full minimum
    // probability, and the result may be empty.
    if (j >= prompts.tag_count) continue;
    tags.push_back({prompts.labels[j], probability[j]});
    // Candidates arrive by falling probability, so stopping here keeps the most probable tags.
    if (tags.size() == kMaxTags) break;
  }
  return tags;
}

}  // namespace moxel::analysis
