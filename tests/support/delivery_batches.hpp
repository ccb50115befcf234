#pragma once
// An event sink that records how the events reached it: each delivery as the
// list of the payloads it carried (one for a single event, all of a batch's
// for a batch). Safe to deliver to from any thread.

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/shell/application_handle.hpp"

namespace qz::testing {

class DeliveryBatches : public shell::EventSink {
 public:
  void deliver(std::string_view, std::string_view, const std::string& payload) override {
    std::lock_guard lock(mutex_);
    deliveries_.push_back({payload});
  }
  void deliver_batch(std::vector<shell::SinkEvent> events) override {
    std::vector<std::string> payloads;
    for (auto& event : events) payloads.push_back(std::move(event.payload_json));
    std::lock_guard lock(mutex_);
    deliveries_.push_back(std::move(payloads));
  }

  [[nodiscard]] std::vector<std::vector<std::string>> deliveries() {
    std::lock_guard lock(mutex_);
    return deliveries_;
  }
  // Waits until `count` events came in all, up to `limit`.
  bool wait_for_events(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      std::size_t seen = 0;
      for (const auto& delivery : deliveries()) seen += delivery.size();
      if (seen >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

 private:
  std::mutex mutex_;
  std::vector<std::vector<std::string>> deliveries_;
};

}  // namespace qz::testing
