/*
 * One process-wide flag backs the turn: take() flips it from false to true atomically, and the
 * destructor of the object still holding clears it.
 */
#include "app/pictures/page_render_turn.hpp"

#include <atomic>

namespace moxel::app {
namespace {

std::atomic<bool> g_page_render_taken{false};

}  // namespace

std::optional<PageRenderTurn> PageRenderTurn::take() {
  bool expected = false;
  if (!g_page_render_taken.compare_exchange_strong(expected, true)) return std::nullopt;
  return PageRenderTurn();
}

PageRenderTurn::~PageRenderTurn() {
  if (held_) g_page_render_taken.store(false);
}

}  // namespace moxel::app
