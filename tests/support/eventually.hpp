#pragma once
// eventually: waits until a condition holds, for state that announces no
// event a test could wait on. It looks again every few milliseconds; the
// limit only ends a hang, so a loaded machine passes as an idle one does.

#include <chrono>
#include <thread>

namespace qz::testing {

template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::minutes(2)) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace qz::testing
