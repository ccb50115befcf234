#pragma once
// HiddenRepositoryWriters: spec-writer helper session id -> the canonical
// path of the repository it works in (a helper that is neither isolated nor
// response-only writes in the project itself, invisibly to the session
// list). Held by AppState, which also hands out this very table by its type
// among the managed state objects, so a reader can take it alone; the
// supervised integration admission reads it.
//
// Lock order: before LiveAgents (a spec-writer publication holds it while it
// takes LiveAgents). Asynchronous: a holder may co_await, but emits nothing
// and waits for no agent process while it holds the lock.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <unordered_map>

#include "core/sync/async_guarded.hpp"

namespace qz::agents {

class HiddenRepositoryWriters {
 public:
  using Table = std::unordered_map<std::string, std::string>;
  using Guard = sync::AsyncGuarded<Table>::Guard;

  boost::asio::awaitable<Guard> lock() { return table_.lock(); }
  [[nodiscard]] std::optional<Guard> try_lock() { return table_.try_lock(); }

 private:
  sync::AsyncGuarded<Table> table_;
};

}  // namespace qz::agents
