#pragma once
// The queue of an ACP session's notification intake, between the
// connection's reader and the drain task (acp_notification_pump.hpp).
//
// It counts what was queued and what was handled, so that the watcher of a
// prompt turn can let the intake catch up before it closes the turn. The
// reader hands over every notification that came before the agent's answer
// to session/prompt before it reads that answer; once the intake has handled
// all it held when the answer arrived, each update of the turn is in the
// turn's accumulator and its events are out, and the turn's close comes
// after them.
//
// Callable from any thread. The lock is held only to queue, take or count,
// never while a notification is handled.

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "core/json/value.hpp"
#include "core/sync/guarded.hpp"
#include "core/sync/notify.hpp"

namespace qz::agents::acp {

struct AcpNotification {
  std::string method;
  json::Value params;
};

class AcpNotificationIntake {
 public:
  // The reader: queues one notification. True when no drain runs, so the
  // caller starts one.
  [[nodiscard]] bool push(std::string method, json::Value params);

  // The drain: counts the `handled` notifications of its last batch and takes
  // everything queued since. An empty batch ends the drain; the next push
  // asks for a new one.
  [[nodiscard]] std::deque<AcpNotification> next_batch(std::size_t handled);

  // Completes once every notification queued before the call is handled (at
  // once when there is none).
  boost::asio::awaitable<void> caught_up();

 private:
  struct Queue {
    std::deque<AcpNotification> queued;
    // A drain task is running: it takes what is queued until the queue is empty.
    bool draining = false;
    std::uint64_t received = 0;
    std::uint64_t handled = 0;
  };

  sync::Guarded<Queue> queue_;
  sync::EventCount handled_moved_;
};

using AcpSharedIntake = std::shared_ptr<AcpNotificationIntake>;

}  // namespace qz::agents::acp
