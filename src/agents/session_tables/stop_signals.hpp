#pragma once
// StopSignals: session id -> the session's stop signal (false until set).
// Held by AppState.
//
// Lock order: after the live agents, before the recovery-held agents.
// Asynchronous: a holder may co_await, but emits nothing to the interface and
// waits for no agent process while it holds the lock.

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/sync/async_guarded.hpp"
#include "core/sync/watch.hpp"

namespace qz::agents {

using StopSignal = std::shared_ptr<sync::Watch<bool>>;

class StopSignals {
 public:
  using Table = std::unordered_map<std::string, StopSignal>;
  using Guard = sync::AsyncGuarded<Table>::Guard;

  boost::asio::awaitable<Guard> lock() { return table_.lock(); }
  [[nodiscard]] std::optional<Guard> try_lock() { return table_.try_lock(); }

 private:
  sync::AsyncGuarded<Table> table_;
};

}  // namespace qz::agents
