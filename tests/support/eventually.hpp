// Waiting on what a test can observe, in place of sleeping for a guessed time: polls until the
// condition holds. The limit only keeps a broken program from hanging the test run; a loaded machine
// takes longer and still passes.
#pragma once

#include <chrono>
#include <thread>

namespace moxel::test_support {

template <class Condition>
bool eventually(Condition holds, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!holds()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace moxel::test_support
