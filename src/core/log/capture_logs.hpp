#pragma once
// A recording log destination for tests: every record written on any thread
// while a CaptureLogs is alive is kept, in order.
//
//   qz::log::testing::CaptureLogs logs;
//   run_the_thing();
//   EXPECT_TRUE(logs.contains(Level::kWarn, "[database] retry"));

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/log/log.hpp"

namespace qz::log::testing {

struct CapturedRecord {
  Level level;
  std::string target;
  std::string message;
};

class CaptureLogs {
 public:
  // Records of `level` and more severe are captured (and thus enabled).
  explicit CaptureLogs(Level level = Level::kTrace);
  ~CaptureLogs();
  CaptureLogs(const CaptureLogs&) = delete;
  CaptureLogs& operator=(const CaptureLogs&) = delete;

  [[nodiscard]] std::vector<CapturedRecord> records() const;
  // The messages only, in order.
  [[nodiscard]] std::vector<std::string> messages() const;
  // Whether a record of exactly `level` has a message containing `text`.
  [[nodiscard]] bool contains(Level level, std::string_view text) const;
  // Waits until contains(level, text) holds, woken by each record; false when
  // `timeout` passes first.
  bool wait_for(Level level, std::string_view text, std::chrono::milliseconds timeout) const;

  struct Store;

 private:
  std::shared_ptr<Store> store_;
};

}  // namespace qz::log::testing
