#pragma once
// JoinError: why a task produced no result. Its display texts are the ones the
// rest of the system quotes after "... task failed: ".

#include <string>
#include <utility>

namespace qz::rt {

class JoinError {
 public:
  static JoinError panicked(std::string message) { return JoinError(true, std::move(message)); }
  static JoinError cancelled() { return JoinError(false, {}); }

  [[nodiscard]] bool is_panic() const { return panicked_; }
  [[nodiscard]] bool is_cancelled() const { return !panicked_; }
  // The panic's own message (empty for a cancellation).
  [[nodiscard]] const std::string& panic_message() const { return message_; }
  // "task panicked" or "task was cancelled".
  [[nodiscard]] std::string display() const { return panicked_ ? "task panicked" : "task was cancelled"; }

 private:
  JoinError(bool panicked, std::string message) : panicked_(panicked), message_(std::move(message)) {}
  bool panicked_;
  std::string message_;
};

}  // namespace qz::rt
