#pragma once
// The running assistant chats' cancel signals, one per assistant id: the
// assistant commands' managed state.
//
// A chat registers under its id and keeps the receiving end of a boolean
// watch cell; the registry keeps the sending end. Cancelling sets the cell
// to true; a newer chat of the same id replaces the entry, and the dropped
// sender closes the older chat's cell, which it takes as a cancellation too.
// A finishing chat removes the entry only while it still holds its own
// sender (its registration token), so it never closes a newer chat's cell.
//
// Lock order: a leaf (blocking, one map operation; the replaced sender is
// dropped, and a cancel sent, after the lock is released). No await, emit or I/O under it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "core/sync/guarded.hpp"
#include "core/sync/watch.hpp"

namespace qz::assistant {

// A stream that sends no byte for this long ends as a read error.
inline constexpr std::chrono::milliseconds kDefaultChatStallLimit{120'000};

class AssistantStreams {
 public:
  struct Registration {
    std::uint64_t token = 0;
    sync::Watch<bool>::Receiver cancel;
  };

  AssistantStreams() = default;
  explicit AssistantStreams(std::chrono::milliseconds stall_limit) : stall_limit_(stall_limit) {}

  [[nodiscard]] Registration register_chat(const std::string& assistant_id);
  // Sets the signal of the chat registered under the id, if any.
  void cancel(const std::string& assistant_id);
  // Removes the entry when it is still the one `token` registered.
  void unregister(const std::string& assistant_id, std::uint64_t token);

  [[nodiscard]] bool is_registered(const std::string& assistant_id);
  [[nodiscard]] std::chrono::milliseconds stall_limit() const { return stall_limit_; }

 private:
  struct Entry {
    std::uint64_t token = 0;
    std::shared_ptr<sync::Watch<bool>> sender;
  };
  struct Table {
    std::uint64_t last_token = 0;
    std::unordered_map<std::string, Entry> entries;
  };
  sync::Guarded<Table> table_;
  std::chrono::milliseconds stall_limit_ = kDefaultChatStallLimit;
};

}  // namespace qz::assistant
