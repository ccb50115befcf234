#pragma once
// An event sink that records every event the application emits, as
// "event payload", for tests to read back or wait on. Safe to deliver to from
// any thread.

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/shell/application_handle.hpp"

namespace qz::testing {

class RecordedEvents : public shell::EventSink {
 public:
  void deliver(std::string_view, std::string_view event, const std::string& payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back(std::string(event) + " " + payload);
  }
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Everything recorded so far, which is then forgotten.
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }
  // The payloads of the events named exactly `event`, in order.
  std::vector<std::string> payloads_of(const std::string& event) {
    std::vector<std::string> found;
    for (const auto& entry : snapshot()) {
      if (entry.starts_with(event + " ")) found.push_back(entry.substr(event.size() + 1));
    }
    return found;
  }
  // How many events hold `needle`.
  std::size_t count(const std::string& needle) {
    std::size_t found = 0;
    for (const auto& entry : snapshot()) found += entry.find(needle) != std::string::npos ? 1 : 0;
    return found;
  }
  // Waits until `n` events hold `needle`, up to `limit`; whether they did.
  bool wait_for_count(const std::string& needle, std::size_t n,
                      std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (count(needle) < n) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
  // Waits until an event holds `needle`, up to `limit`; that event.
  std::optional<std::string> wait_for(const std::string& needle,
                                      std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      for (const auto& entry : snapshot()) {
        if (entry.find(needle) != std::string::npos) return entry;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> events_;
};

}  // namespace qz::testing
