// Whole pages (a collage page, a full-size mosaic and its saved picture) take gigabytes while they
// are put together, so only one is made at a time in the process; a second caller is told so
// instead of doubling the memory the program needs.
#pragma once

#include <optional>
#include <string_view>
#include <utility>

namespace moxel::app {

inline constexpr std::string_view kPageRenderBusy =
    "Another collage or mosaic is being put together. Try again when it is done.";

// Holds the one turn until dropped.
class PageRenderTurn {
 public:
  // The turn, or none while another page is being made.
  static std::optional<PageRenderTurn> take();
  PageRenderTurn(PageRenderTurn&& other) noexcept : held_(std::exchange(other.held_, false)) {}
  PageRenderTurn& operator=(PageRenderTurn&&) = delete;
  PageRenderTurn(const PageRenderTurn&) = delete;
  PageRenderTurn& operator=(const PageRenderTurn&) = delete;
  ~PageRenderTurn();

 private:
  PageRenderTurn() : held_(true) {}
  bool held_;
};

}  // namespace moxel::app
