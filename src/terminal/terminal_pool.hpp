#pragma once
// TerminalPool: the integrated terminals of all sessions, registered as
// managed state at start-up, empty. Each table has its own asynchronous lock.

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/result.hpp"
#include "core/sync/async_guarded.hpp"

namespace qz::terminal {

// One integrated terminal (its pseudo-console and process group).
class Terminal {
 public:
  virtual ~Terminal() = default;
  // Ends the terminal's processes; fails when their end cannot be confirmed.
  virtual boost::asio::awaitable<Result<void>> shutdown() = 0;
};

class TerminalPool {
 public:
  // Lock order: the three tables are leaves, never held together and taken
  // after every lock of AppState. A holder may co_await but emits nothing and
  // waits for no terminal's processes (terminals are shut down after their
  // entries are copied out).
  // Terminal id -> terminal.
  sync::AsyncGuarded<std::unordered_map<std::string, std::shared_ptr<Terminal>>> terminals;
  // Session id -> the ids of its terminals.
  sync::AsyncGuarded<std::unordered_map<std::string, std::vector<std::string>>> sessions;
  // Ids of the terminals whose shutdown is under way.
  sync::AsyncGuarded<std::unordered_set<std::string>> shutdowns;

  // Shuts the listed terminals down, all concurrently, and waits for all.
  // An id without a terminal counts as already ended. Fails with TerminalError
  // "<n> terminal shutdown(s) remain unresolved: <id>: <error>; ..." listing
  // the terminals whose end could not be confirmed, in the order given.
  boost::asio::awaitable<Result<void>> shutdown_terminals_by_id(std::vector<std::string> ids);
};

// Shuts every terminal the pool knows of down for the exit (ids from all
// three tables, sorted by their bytes), then drops sessions left without
// terminals. Returns the failure of shutdown_terminals_by_id.
boost::asio::awaitable<Result<void>> shutdown_all_terminals(TerminalPool& pool);

}  // namespace qz::terminal
