#pragma once
// Reading a window's event stream in the bridge tests.

#include <chrono>
#include <string>

#include "core/json/parse.hpp"
#include "support/bridge_test_client.hpp"

namespace qz::testing {

// The frames read until one holds `needle`, or `wait` ends: every frame read,
// one a line.
inline std::string read_frames_until(TestEventStream& events, const std::string& needle,
                                     std::chrono::steady_clock::duration wait) {
  std::string seen;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < deadline) {
    auto frame = events.next_frame();
    if (!frame) break;
    seen += *frame + "\n";
    if (frame->find(needle) != std::string::npos) break;
  }
  return seen;
}

// The request id ("requestId" of the payload) of the last event among
// `frames`, or "".
inline std::string last_request_id(const std::string& frames) {
  const auto data = frames.rfind("data: ");
  if (data == std::string::npos) return {};
  auto frame = json::parse(frames.substr(data + 6, frames.find('\n', data) - data - 6));
  const json::Value* payload = frame ? frame->find("payload") : nullptr;
  const json::Value* id = payload != nullptr ? payload->find("requestId") : nullptr;
  return id != nullptr && id->is_string() ? *id->as_string() : std::string();
}

}  // namespace qz::testing
