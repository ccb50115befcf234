#pragma once
// The settlement of a managed session torn down after its agent process was
// proven gone. Whatever the provider spent on the session's turn ends up
// durably accounted for before the session closes: the settlement waits a
// short grace for a terminal still in flight, publishes it, terminalizes
// usage that cannot be attested (under the run's effect fence, shared),
// closes the session row and settles its marker in one transaction, marks
// the session closed in memory and retires its registry entry, in that
// order. A session that never took its turn and that its step attempt
// never bound has nothing to publish: it closes without a terminal, so a
// run cancelled between a session's creation and its step's start can end.
// A failure stops where it happens; running it again repeats the
// steps, each of which accepts its own replay.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <string>

#include "core/result.hpp"
#include "orchestration/managed/session_registry.hpp"

namespace qz::sessions {
class SessionCore;
}

namespace qz::orchestration {
class RunLifecycleRegistry;
}

namespace qz::orchestration::managed {

inline constexpr std::chrono::milliseconds kTerminalGrace{250};

struct SettlementContext {
  sessions::SessionCore& core;
  ManagedSessionRegistry& registry;
  RunLifecycleRegistry& lifecycle;
  std::chrono::milliseconds grace = kTerminalGrace;
};

boost::asio::awaitable<Result<void, std::string>> settle_managed_session_after_teardown(SettlementContext context,
                                                                                      std::string session_id,
                                                                                      EntryHandle entry);

// Returns once a dispatched turn whose failure is pending has recorded its
// terminal, or the grace has passed; at once when there is nothing to wait
// for (no entry, no agent turn, a teardown orchestration asked for).
boost::asio::awaitable<Result<void, std::string>> await_pending_turn_terminal(ManagedSessionRegistry& registry,
                                                                            std::string session_id,
                                                                            std::chrono::milliseconds grace);

}  // namespace qz::orchestration::managed
