#pragma once
// Events of a shell window that application-wide listeners receive, on the
// main loop.

#include <cstdint>

namespace qz::shell {

enum class WindowEvent : std::uint8_t {
  kCloseRequested,  // the user asked to close it; listeners run before it closes
  kDestroyed,
  kFocused,
  kMoved,
  kResized,
};

}  // namespace qz::shell
